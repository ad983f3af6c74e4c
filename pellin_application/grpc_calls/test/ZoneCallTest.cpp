// The zone calls against python3-grpcio clients on a replaying pipeline (the sample recording's
// two LiDARs, its settings copied into the test's root folder): round trips per class, the
// refusals of AddZone and EditZone as one table in order, the switches, and the ZONE_STATE
// announcements counted on the server's topic signal (one per successful change, none for a
// refusal or a switch).

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pellin_application/grpc_server/PubSubSignals.h>
#include <varnello/pellin/protobuf/zone_requests.pb.h>
#include <ytl/ScopedConnection.h>

#include "CallsServer.h"
#include "testing/TreePath.h"

namespace {

namespace fs = std::filesystem;
namespace pb = varnello::pellin::protobuf;

// Drives the zone calls end to end and checks two outputs: the answer to each request, as
// status|message|reply text, and the list of announcements the zoneState signal delivered. String
// helpers build the zones and request lines, expectAnswers runs a table in order, and the
// fixture's signal handler turns each announcement into a short line. Answers are compared row by
// row, whereas announcements are read after the table through events(), which waits for them. Rows
// share the server's zones, so moving one changes what later rows find.
const std::string ID_A = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
const std::string ID_B = "2b4e28ba-2fa1-11d2-883f-0016d3cca427";
const std::string ID_C = "3b4e28ba-2fa1-11d2-883f-0016d3cca427";
// A right-angled triangle (0,0), (4,0), (4,3) as a client sends it, with its zeros written out.
const std::string TRIANGLE = "\"polygon_3d\":{\"vertices\":{\"vertices\":[{\"x\":0,\"y\":0},{\"x\":4,\"y\":0},"
                             "{\"x\":4,\"y\":3}]}}";
// The same triangle as the server lists it. The protobuf JSON printer uses camel case names and
// leaves out zero values, so the vertex (0,0) becomes {} and (4,0) becomes {"x":4.0}.
const std::string LISTED_TRIANGLE =
    "\"polygon3d\":{\"vertices\":{\"vertices\":[{},{\"x\":4.0},{\"x\":4.0,\"y\":3.0}]}}";
const std::string OK = "0||{\"result\":true}";
// The list, add, edit and remove calls answer with this text, the switches with the next one. The
// status is the same, so only the text tells them apart.
const std::string STOPPED_PLAY = "14|Server side pipeline is not running. Please start the play first.|";
const std::string STOPPED_DATASET =
    "14|Server side pipeline is not running. Please start a live/playback dataset first.|";

/// A zone as the JSON of a YZone3D with the triangle footprint, enabled, heights 0 and 2 unless
/// `extra` gives a field of its own.
std::string zone(const std::string& id, const std::string& zoneClass, const std::string& extra = "") {
    // The identifier goes in unchecked and as given, so tests can also build zones that must be
    // refused.
    std::string text = "{\"uuid\":\"" + id + "\",\"zone_class\":\"" + zoneClass + "\"," + TRIANGLE;
    for (const char* field : {"\"z_min\":0", "\"z_max\":2", "\"enabled\":true"}) {
        // The name is cut before the colon with its quotes kept, for example "z_min" from
        // "z_min":0. The quotes keep the search below from matching part of a longer name.
        const std::string name(field, std::string(field).find(':'));
        // A default is added only if extra does not name the field, so no key appears twice. With
        // extra "z_min":3 the zone gets z_max 2 and enabled true as defaults, which makes its
        // heights contradictory on purpose.
        if (extra.find(name) == std::string::npos) {
            text += std::string(",") + field;
        }
    }
    return text + (extra.empty() ? "" : "," + extra) + "}";
}
// Vertices that differ in x alone: a count of 3 gives {"x":0},{"x":1},{"x":2}. They enclose no
// area, which is enough for testing the count.
std::string manyVertices(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += (i == 0 ? "{\"x\":" : ",{\"x\":") + std::to_string(i) + "}";
    }
    return text;
}
// AddZone wraps the zone in a zone field, while EditZone takes the zone itself as its request.
std::string add(const std::string& zoneJson) { return "call AddZone owner {\"zone\":" + zoneJson + "}"; }
std::string edit(const std::string& zoneJson) { return "call EditZone owner " + zoneJson; }

// Adds to the server fixture a copied recording and a recorder of zone announcements. The pipeline
// is not started in SetUp, so that a test can also look at the stopped state; the others call
// startReplay() first.
class ZoneCallTest : public CallsServer {
protected:
    void SetUp() override {
        CallsServer::SetUp();
        const fs::path recording = root_ / "datasets" / "sample";
        fs::copy(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"), recording,
                 fs::copy_options::recursive);
        // Connected before any request is sent, so the first change is already recorded.
        connections_.add(server_->grpcServer().pubSubSignals()->zoneState.connect(
            [this](const std::shared_ptr<const pb::ZoneState>& state, const std::string& target) {
                // The handler may run on another thread than the test, so events_ is changed only
                // under the mutex.
                std::lock_guard<std::mutex> lock(mutex_);
                for (const auto& event : state->events()) {
                    // One line per event: action, uuid, class, then " zone" if the event carries
                    // the zone and " to ..." if it is meant for one target. An added exclusion
                    // zone gives "0 <uuid> 1 zone".
                    events_.push_back(std::to_string(event.zone_action()) + " " + event.zone_uuid() + " " +
                                      std::to_string(event.zone_class()) + (event.has_zone_3d() ? " zone" : "") +
                                      (target.empty() ? "" : " to " + target));
                }
                changed_.notify_all();
            }));
    }
    void TearDown() override {
        // The handler uses members of this fixture, so it is disconnected before the manager stops
        // and the base fixture is torn down.
        connections_.disconnectAll();
        manager_->stop(true);
        CallsServer::TearDown();
    }

    // Returns void because the ASSERT macros leave the function they stand in with a plain return.
    void startReplay() {
        const fs::path recording = root_ / "datasets" / "sample";
        ASSERT_TRUE(manager_->initializePlaybackModeWithDefaults((recording / "settings.xml").string(),
                                                                 recording.string(), false, true));
        ASSERT_TRUE(manager_->start(true));
    }

    /// The announcements once `count` have arrived (bounded wait).
    std::vector<std::string> events(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting for at least count lets surplus announcements show up in the comparison. After
        // 20 seconds the events so far are returned, so a missing one fails the test with a
        // readable difference instead of hanging it.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
        return events_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    varnello::ytl::ScopedConnections connections_;
};

TEST_F(ZoneCallTest, EveryCallAnswersFourteenWhileStopped) {
    // Empty requests are enough, and the answer is still 14: the pipeline state is checked before
    // the arguments.
    expectAnswers({
        {"call GetZones a {}", STOPPED_PLAY},
        {add(zone(ID_A, "EVENT")), STOPPED_PLAY},
        {edit(zone(ID_A, "EVENT")), STOPPED_PLAY},
        {"call RemoveZone owner {}", STOPPED_PLAY},
        {"call SetZonesEnabled owner {}", STOPPED_DATASET},
        {"call GetZonesEnabled a {}", STOPPED_DATASET},
        {"call SetZonesLogToFileEnabled owner {}", STOPPED_DATASET},
        {"call GetZonesLogToFileEnabled a {}", STOPPED_DATASET},
    });
}

TEST_F(ZoneCallTest, RoundTripsPerClass) {
    startReplay();
    // ID_A in upper case. The listing shows it in lower case, and RemoveZone finds the zone by
    // either spelling.
    const std::string upper = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    // Zero and false values are missing from the listings: the event zone has no zoneClass because
    // EVENT is 0, and the inclusion zone has no enabled. 64-bit values such as sensitivity appear
    // as strings. The edit replaces the whole zone rather than merging: it sends no name and no
    // enabled, so the gate name is gone and the zone is listed as disabled. RemoveZone without a
    // uuid clears the event class, as the empty list after it shows.
    expectAnswers({
        {add(zone(upper, "EXCLUSION", "\"specific_sensors\":[\"LidarB\",\"LidarA\",\"LidarB\"]")), OK},
        {add(zone(ID_B, "EVENT", "\"sensitivity\":3,\"debounce_time\":500,\"zone\":{\"name\":\"gate\"}")), OK},
        {add(zone(ID_C, "INCLUSION", "\"enabled\":false")), OK},
        {"call GetZones a {\"zone_class\":\"EXCLUSION\"}",
         "0||{\"zone3d\":[{\"enabled\":true," + LISTED_TRIANGLE +
             ",\"specificSensors\":[\"LidarA\",\"LidarB\"],\"uuid\":\"" + ID_A +
             "\",\"zMax\":2.0,\"zone\":{},\"zoneClass\":\"EXCLUSION\"}]}"},
        {"call GetZones a {\"zone_class\":\"EVENT\"}", "0||{\"zone3d\":[{\"debounceTime\":\"500\",\"enabled\":true," +
                                                           LISTED_TRIANGLE + ",\"sensitivity\":\"3\",\"uuid\":\"" +
                                                           ID_B + "\",\"zMax\":2.0,\"zone\":{\"name\":\"gate\"}}]}"},
        // Class 7 selects the inclusion zones.
        {"call GetZones a {\"zone_class\":7}", "0||{\"zone3d\":[{" + LISTED_TRIANGLE + ",\"uuid\":\"" + ID_C +
                                                   "\",\"zMax\":2.0,\"zone\":{},\"zoneClass\":\"INCLUSION\"}]}"},
        {edit("{\"uuid\":\"" + ID_B +
              "\",\"zone_class\":\"EVENT\",\"z_min\":1,\"z_max\":1,\"sensitivity\":4,\"debounce_time\":20," +
              "\"polygon_3d\":{\"vertices\":{\"vertices\":[{\"x\":0.1,\"y\":0},{\"x\":1,\"y\":0},{\"x\":1,"
              "\"y\":1},{\"x\":0,\"y\":1}]}}}"),
         OK},
        {"call GetZones a {\"zone_class\":\"EVENT\"}",
         "0||{\"zone3d\":[{\"debounceTime\":\"20\",\"polygon3d\":{\"vertices\":{\"vertices\":[{\"x\":0.1},"
         "{\"x\":1.0},{\"x\":1.0,\"y\":1.0},{\"y\":1.0}]}},\"sensitivity\":\"4\",\"uuid\":\"" +
             ID_B + "\",\"zMax\":1.0,\"zMin\":1.0,\"zone\":{}}]}"},
        {"call SetZonesEnabled owner {\"zone_class\":7,\"enable\":false}", OK},
        {"call GetZonesEnabled a {\"zone_class\":\"INCLUSION\"}", "0||{\"result\":true}"},
        {"call GetZonesEnabled a {\"zone_class\":\"EXCLUSION\"}", "0||{\"enable\":true,\"result\":true}"},
        {"call SetZonesLogToFileEnabled owner {\"enable\":true}", OK},
        {"call GetZonesLogToFileEnabled a {}", "0||{\"enable\":true,\"result\":true}"},
        {"call RemoveZone owner {\"zone_class\":\"EXCLUSION\",\"uuid\":\"" + upper + "\"}", OK},
        {"call RemoveZone owner {\"zone_class\":\"EVENT\"}", OK},
        {"call GetZones a {\"zone_class\":\"EVENT\"}", "0||{}"},
        {"call GetZones a {\"zone_class\":\"EXCLUSION\"}", "0||{}"},
        {"call AddZone a {\"zone\":" + zone(ID_A, "EVENT") + "}",
         "16|Client a doesn't have enough permission for AddZoneCall|"},
    });
    // One announcement per change, the identifier as the client sent it; none for the switches.
    EXPECT_EQ(events(6),
              (std::vector<std::string>{"0 " + upper + " 1 zone", "0 " + ID_B + " 0 zone", "0 " + ID_C + " 2 zone",
                                        "1 " + ID_B + " 0 zone", "2 " + upper + " 1", "2  0"}));
}

TEST_F(ZoneCallTest, RefusalsOfAddAndEdit) {
    startReplay();
    const std::string exists = "3|The zone with given uuid already exists|";
    // Used together with a second fault, to show which check answers first.
    const std::string twoVertices = "\"polygon_3d\":{\"vertices\":{\"vertices\":[{\"x\":0},{\"x\":1}]}}";
    // An identifier is taken across all classes, so ID_A cannot be added as another class, but
    // edits and removals look it up within the class given: ID_A exists as an inclusion zone and
    // is still unknown as an event zone. A wrong type is reported before too few vertices, and
    // those before wrong heights. 4294967301 is 2^32 + 5 and would shrink to a plausible 5 in 32
    // bits; 2147483648 is one more than the largest int. The final removal with class 7 succeeds
    // because 7 selects the inclusion zones.
    expectAnswers({
        {add(zone(ID_A, "INCLUSION")), OK},
        {add(zone(ID_A, "EVENT")), exists},
        {add(zone(ID_A, "EXCLUSION")), exists},
        {add(zone(ID_B, "EVENT")), OK},
        {add(zone(ID_B, "INCLUSION")), exists},
        {add("{\"uuid\":\"\"}"), "3|Invalid zone uuid|"},
        {add("{\"uuid\":\"{" + ID_C + "}\"}"), "3|Invalid zone uuid|"},
        {add("{\"uuid\":\"" + ID_C + "\",\"zone\":{\"type\":5}," + twoVertices + "}"),
         "3|The zone type is not polygon.|"},
        {add("{\"uuid\":\"" + ID_C + "\",\"z_min\":5,\"z_max\":1," + twoVertices + "}"),
         "3|Too few vertices for a zone. The number of verticess cannot be less than 3|"},
        {add(zone(ID_C, "EVENT", "\"z_min\":3")), "3|The value of zMax is smaller than zMin.|"},
        {add("{\"uuid\":\"" + ID_C + "\",\"polygon_3d\":{\"vertices\":{\"vertices\":[" + manyVertices(1001) + "]}}}"),
         "3|Too many vertices for a zone. The number of vertices cannot be more than 1000|"},
        {add(zone(ID_C, "EVENT", "\"z_max\":\"NaN\"")), "3|The zone has a coordinate that is not a finite number.|"},
        {add(zone(ID_C, "EVENT", "\"z_min\":\"-Infinity\"")),
         "3|The zone has a coordinate that is not a finite number.|"},
        {add(zone(ID_C, "EVENT", "\"sensitivity\":4294967301")), "3|The sensitivity is out of range.|"},
        {add(zone(ID_C, "EVENT", "\"debounce_time\":2147483648")), "3|The debounce time is out of range.|"},
        {add(zone(ID_C, "INCLUSION", "\"specific_sensors\":[\"Other\"]")),
         "3|Invalid exclusion zone sensors given, use valid sensor names|"},
        {add(zone(ID_C, "EVENT", "\"specific_sensors\":[\"LidarA\"]")),
         "3|Exclusion zone sensors cannot be used for event zone or inclusion zone|"},
        {edit(zone(ID_A, "EXCLUSION")), "3|The exclusion zone with given id does not exist|"},
        {edit(zone(ID_A, "EVENT")), "3|The event zone with given id does not exist|"},
        {edit(zone(ID_B, "INCLUSION")), "3|The inclusion zone with given id does not exist|"},
        {edit(zone(ID_A, "INCLUSION", "\"z_min\":\"NaN\"")),
         "3|The zone has a coordinate that is not a finite number.|"},
        {edit(zone(ID_B, "EVENT", "\"sensitivity\":2147483648")), "3|The sensitivity is out of range.|"},
        {edit(zone("not-a-uuid", "EVENT")), "3|Invalid zone uuid|"},
        {"call RemoveZone owner {\"zone_class\":\"EVENT\",\"uuid\":\"x\"}", "3|Invalid zone uuid|"},
        {"call RemoveZone owner {\"zone_class\":\"EVENT\",\"uuid\":\"" + ID_A + "\"}",
         "3|The event zone with given id does not exist|"},
        {"call RemoveZone owner {\"zone_class\":7,\"uuid\":\"" + ID_A + "\"}", OK},
    });
    // Two adds and one removal succeeded. The removal is announced with class 7 as sent, not with
    // the 2 under which the zone was added.
    EXPECT_EQ(events(3),
              (std::vector<std::string>{"0 " + ID_A + " 2 zone", "0 " + ID_B + " 0 zone", "2 " + ID_A + " 7"}));
}

}  // namespace
