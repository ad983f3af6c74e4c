/*
 * Drives the TCP publishers over real loopback connections and checks the exact text a client
 * reads back. In each test a Started publisher opens its port, a PublisherClient is given a script
 * of read or decode steps, and waitForClients must succeed before the frames meant for that client
 * go to slot(). The client then hands back one more line than it has read steps, so the checks
 * begin at lines[1]. Frames come from mapOf with a fixed stamp, which keeps the expected text
 * constant; its 5,000,000 ns appears as 5, in milliseconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <logging_manager/testing/LogCapture.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin/fusion_publishing/MessagePublishers.h>
#include <pellin/rules_events/CounterLineManager.h>
#include <settings_manager/SettingsManager.h>
#include <zone_detector/Sector.h>

#include "EventZoneTestSupport.h"
#include "LoopbackPair.h"
#include "PublisherClient.h"

using namespace varnello;
using pellin::Classification;
using pellin::TCPPublisher;
using Map = varnello::modules::TrackableMap<frames::World>;

namespace {

constexpr float HALF_PI = 1.5707963267948966f;

/// Trackable 7 at (1, 2, 3), velocity (4, 5, 6), 4 x 2 x 1.5 m, heading pi/2.
core::State movingBox() {
    core::State state;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(1, 2, 3), Eigen::Matrix3f::Zero()};
    state.velocity = Gaussian<float, 3>{Eigen::Vector3f(4, 5, 6), Eigen::Matrix3f::Zero()};
    state.heading = Gaussian<float, 1>{HALF_PI, 0.0f};
    state.dimensions = core::Dimensions<float, frames::Trackable>(4.0f, 2.0f, 1.5f);
    return state;
}

// Joins the sets with a bitwise OR, so a flag present in two of them is set once, and an empty
// list gives a classification with no flags.
Classification classes(std::initializer_list<const Classification*> sets) {
    unsigned long bits = 0;
    for (const Classification* set : sets) {
        bits |= set->to_ulong();
    }
    return Classification(bits);
}

/// A map at 5,000,000 ns whose rows carry 5,000,000 ns + id.
Map mapOf(const std::vector<event_zone_test::Row>& rows) { return event_zone_test::frameOf(5000000, rows); }

// Owns a publisher that is already listening when the constructor returns, so a test can pass
// port() straight to a client. Port 0 lets the system pick a free port, which keeps tests from
// colliding on a fixed number.
template <class Publisher>
class Started {
public:
    // The default boundary has to agree with the ":big" suffix that decode() puts in the client's
    // script; a test that passes NONE must use plain read steps instead.
    explicit Started(TCPPublisher::PublishFormat format,
                     TCPPublisher::MessageBoundaryFormat boundary = TCPPublisher::SIZE_BIG_ENDIAN)
        : publisher(0, format, boundary) {
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor. After a timeout the failure is recorded, but the test
        // goes on with port 0.
        EXPECT_TRUE(eventually([&] { return publisher.listeningPort() != 0; }));
    }
    int port() const { return publisher.listeningPort(); }
    Publisher publisher;
};

// Builds a client step: module "m" and message "M" give "decode:m.M:big". One step reads one
// message, so a test expecting two messages lists it twice.
std::string decode(const std::string& module, const std::string& message) {
    return "decode:" + module + "." + message + ":big";
}

class MessagePublishersTest : public ::testing::Test {
protected:
    // The contract is a process-wide instance, so a mode set elsewhere would carry over.
    // GoogleTest constructs a new fixture for each test, which puts the mode back to 0 before that
    // test builds its publisher.
    MessagePublishersTest() { messaging::CyberSecurityContract::instance().updateSecureMode(0); }
    const std::string pb = "pb:" + pythonProtoFolder();
};

}  // namespace

TEST_F(MessagePublishersTest, TazmelObjectsExchangeXAndYAndCountEveryCall) {
    Started<pellin::modules::TazmelTrackableTCPPublisher<Map>> started(TCPPublisher::PROTOBUF);
    const Map map = mapOf({{7, movingBox(), classes({&Classification::vehicle, &Classification::mobile})}});
    started.publisher.slot(map);  // no client: not sent, but counted
    PublisherClient client(started.port(), {pb, decode("varnello.tazmel.protobuf.YObject_pb2", "YObjectArray")});
    // Without this wait slot() could run before the publisher has the client, and the frame would
    // go unsent like the first one.
    ASSERT_TRUE(started.publisher.waitForClients(1, std::chrono::seconds(10)));
    started.publisher.slot(map);
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string& text = lines[1];
    // rfind with position 0 matches only at the start, so this is a prefix check. The position (1,
    // 2, 3) is expected as x 2, y 1, and the row's 5,000,007 ns still reads 5 in milliseconds. The
    // sequence is 2 because the call without a client took number 1.
    EXPECT_EQ(text.rfind(R"(header { timestamp: 5 frame_id: "varnello" sequence: 2 } object { id: 7 timestamp: 5 )"
                         R"(position { x: 2.0 y: 1.0 z: 3.0 } size { )",
                         0),
              0u)
        << text;
    float x = 0, y = 0, z = 0;
    // The size is parsed instead of compared as text because x and y are only required to be
    // within 1e-5; z must match exactly.
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("size {"), "size { x: %f y: %f z: %f", &x, &y, &z), 3) << text;
    EXPECT_NEAR(x, 2.0f, 1e-5f);
    EXPECT_NEAR(y, 4.0f, 1e-5f);
    EXPECT_EQ(z, 1.5f);
    EXPECT_NE(text.find("velocity { x: 5.0 y: 4.0 z: 6.0 } object_class: VEHICLE }"), std::string::npos) << text;
}

TEST_F(MessagePublishersTest, TrackablesKeepTheirAxesAndSumTheirClassFlags) {
    Started<pellin::modules::TrackablesTCPPublisher<Map>> started(TCPPublisher::PROTOBUF);
    // Four flags give four bits in the published number: 2242 = 2048 + 128 + 64 + 2.
    const Classification classified = classes({&Classification::vehicle, &Classification::passengerVehicle,
                                               &Classification::mobile, &Classification::movable});
    PublisherClient client(started.port(), {pb, decode("varnello.pellin.protobuf.ytrackable_pb2", "YTrackableArray")});
    ASSERT_TRUE(started.publisher.waitForClients(1, std::chrono::seconds(10)));
    started.publisher.slot(mapOf({{7, movingBox(), classified}}));
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The prefix ends at 1.57, so further digits of the heading do not matter. Unlike the Tazmel
    // message, position, size and velocity keep x and y in place here.
    EXPECT_EQ(lines[1].rfind(
                  "timestamp: 5 trackable { id: 7 timestamp: 5 trackable_class { trackableClassFlags: 2242 } "
                  "position { x: 1.0 y: 2.0 z: 3.0 } size { x: 4.0 y: 2.0 z: 1.5 } velocity { x: 4.0 y: 5.0 z: 6.0 } "
                  "centroid { x: 1.0 y: 2.0 z: 3.0 } heading: 1.57",
                  0),
              0u)
        << lines[1];
}

TEST_F(MessagePublishersTest, AnEmptyMapInTheTextFormats) {
    // An empty read means the client reads as many bytes as text holds.
    struct Case {
        const char* name;
        TCPPublisher::PublishFormat format;
        std::string read;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"NDJSON", TCPPublisher::NDJSON, "line", "{\"timestamp\":\"5\",\"trackable\":[]}\n"},
        {"XML", TCPPublisher::XML, "",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<item>\n\t<timestamp>5</timestamp>\n\t<trackable>\n"
         "\t</trackable>\n</item>\n"},
        {"JSON", TCPPublisher::JSON, "", "{\n \"timestamp\": \"5\",\n \"trackable\": []\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no boundary the stream carries the text alone, so the received bytes can be
        // compared with it directly.
        Started<pellin::modules::TrackablesTCPPublisher<Map>> started(c.format, TCPPublisher::NONE);
        // The XML and JSON texts span several lines, so a line read would end at the first
        // newline. The 40 characters of the JSON text give the step "read:40".
        PublisherClient client(started.port(), {c.read.empty() ? "read:" + std::to_string(c.text.size()) : c.read});
        ASSERT_TRUE(started.publisher.waitForClients(1, std::chrono::seconds(10)));
        started.publisher.slot(mapOf({}));
        const std::vector<std::string> lines = client.lines();
        ASSERT_EQ(lines.size(), 2u);
        const std::vector<unsigned char> received = bytesOfHex(lines[1]);
        EXPECT_EQ(std::string(received.begin(), received.end()), c.text);
    }
}

TEST_F(MessagePublishersTest, ZonesListTheirTrackablesByClassAndOnlyPolygonShapes) {
    using Processor = pellin::modules::EventZoneProcessor<pellin::modules::WorldPoint>;
    SettingsManager settings;
    Processor zones(settings);
    zones.addEventZone(event_zone_test::squareZone(1, "square"));
    // The sector is the zone without polygon vertices: it is published with its objects but no
    // shape, and it causes the one warning checked at the end.
    auto sector = std::make_shared<filter::detection::Sector>("fan", 0.0, 1.5, 30.0);
    zones.addEventZone(std::make_shared<event_zone_test::Zone>(std::chrono::milliseconds(0), 0, sector, 0.0, 3.0,
                                                               event_zone_test::idOf(2)));
    const Map map = mapOf({{3, event_zone_test::cubeAt(2, 2), Classification::vehicle},
                           {4, event_zone_test::cubeAt(5, 5), Classification::person},
                           {5, event_zone_test::cubeAt(6, 6), Classification::vehicle}});
    // Fills the zones from a frame with trackables 3, 4 and 5, so that the later publish, with a
    // frame lacking 5, shows the listing is limited to the frame passed to slot().
    zones.slotViolations(map);
    Started<pellin::modules::ZoneTCPPublisher<Map, pellin::modules::WorldPoint>> started(TCPPublisher::PROTOBUF);
    PublisherClient client(started.port(), {pb, decode("varnello.tazmel.protobuf.YZones_pb2", "YZoneArray")});
    ASSERT_TRUE(started.publisher.waitForClients(1, std::chrono::seconds(10)));
    // The final check compares the whole list of warnings, so messages logged earlier must be
    // gone.
    LogCapture::instance().clear();
    // Trackable 5 left the frame: it is no longer listed.
    started.publisher.slot(mapOf({{3, event_zone_test::cubeAt(2, 2), Classification::vehicle},
                                  {4, event_zone_test::cubeAt(5, 5), Classification::person}}),
                           zones);
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 2u);
    // Comparing the full text also fixes the order of zones, identifiers and class counts. Fields
    // equal to zero are left out, so the corner (0, 0) prints as an empty vertices entry and (0,
    // 10) shows only its y.
    EXPECT_EQ(lines[1],
              R"(header { timestamp: 5 frame_id: "varnello" sequence: 1 } )"
              R"(zones { uuid: "00000000-0000-0000-0000-000000000001" timestamp: 5 name: "square" )"
              R"(shape { vertices { } vertices { x: 10.0 } vertices { x: 10.0 y: 10.0 } vertices { y: 10.0 } } )"
              R"(object_ids: 3 object_ids: 4 object_count: 2 z_max: 3.0 )"
              R"(object_counts { object_class: "person" object_count: 1 object_ids: 4 } )"
              R"(object_counts { object_class: "vehicle" object_count: 1 object_ids: 3 } } )"
              R"(zones { uuid: "00000000-0000-0000-0000-000000000002" timestamp: 5 name: "fan" )"
              R"(object_ids: 3 object_ids: 4 object_count: 2 z_max: 3.0 )"
              R"(object_counts { object_class: "person" object_count: 1 object_ids: 4 } )"
              R"(object_counts { object_class: "vehicle" object_count: 1 object_ids: 3 } })");
    EXPECT_EQ(LogCapture::instance().messagesOf("warn", "ZoneTCPPublisher"),
              std::vector<std::string>{"Only Polygon zones are supported in legacy zone publisher"});
}

TEST_F(MessagePublishersTest, CounterLineObjectsAndCountingWithoutClients) {
    SettingsManager settings;
    pellin::modules::CounterLineManager manager(settings, "");
    // The line runs along y = 0 from x = 0 to 10, and its direction points from (5, -1) to (5, 1),
    // so a trackable moving from negative to positive y crosses FORWARD.
    auto line = std::make_shared<filter::detection::CounterLine>(
        "gate", std::vector<filter::detection::CounterLine::PointType>{{0, 0}, {10, 0}},
        filter::detection::CounterLine::UserDirection{
            {5, -1}, {5, 1}, 0, filter::detection::UserDirectionType::FORWARD},
        true);
    manager.addCounterLine(line);
    int records = 0;
    ytl::ScopedConnection counting =
        manager.connectCounterLineCrossing([&](pellin::CounterLineCrossing) { ++records; });
    Started<pellin::modules::CounterLinesTCPPublisher<Map>> started(TCPPublisher::PROTOBUF);
    // Moves trackable 7 across the middle of the line by changing y alone; the stamp stays the
    // same in each frame.
    auto at = [](float y) { return mapOf({{7, event_zone_test::cubeAt(5, y), Classification::person}}); };
    // No client: counted all the same when asked to, and nothing sent.
    started.publisher.slot(manager, at(-3), true);
    started.publisher.slot(manager, at(0), true);
    started.publisher.slot(manager, at(3), true);
    EXPECT_EQ(records, 1);
    started.publisher.slot(manager, at(0), false);  // not asked: not counted
    // Puts the trackable back on the negative side, ready for a second forward crossing, without
    // adding a record.
    started.publisher.slot(manager, at(-3), true);
    EXPECT_EQ(records, 1);

    PublisherClient client(
        started.port(), {pb, decode("varnello.pellin.protobuf.counter_line_trackable_pb2", "YCounterLineObjectArray"),
                         decode("varnello.pellin.protobuf.counter_line_trackable_pb2", "YCounterLineObjectArray")});
    ASSERT_TRUE(started.publisher.waitForClients(1, std::chrono::seconds(10)));
    // With a client connected, the crossing is counted although the last argument is false:
    // records goes from 1 to 2.
    started.publisher.slot(manager, at(0), false);
    started.publisher.slot(manager, at(3), false);
    const std::vector<std::string> lines = client.lines();
    // Two decode steps and the leading line make three.
    ASSERT_EQ(lines.size(), 3u);
    // Sent every frame (the manager always publishes); the sequence counts sent messages only.
    EXPECT_EQ(lines[1], R"(header { messageType: "DETECTION" sequence: 1 timestamp: 5 version: "1.0.0" })");
    // The crossing is complete only in the frame at y = 3, so the object and numObjects appear
    // here and not in the first message, sent at y = 0.
    EXPECT_EQ(lines[2],
              R"(header { messageType: "DETECTION" numObjects: 1 sequence: 2 timestamp: 5 version: "1.0.0" } )"
              R"(object { id: 7 timestamp: 5 position { x: 5.0 y: 3.0 z: 0.5 } objectClass: "person" )"
              R"(direction: "FORWARD" lineName: "gate" })");
    EXPECT_EQ(records, 2);
}
