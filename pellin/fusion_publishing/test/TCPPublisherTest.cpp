#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <message_board/CyberSecurityContract.h>
#include <pellin/fusion_publishing/PublishRateLimiter.h>
#include <pellin/fusion_publishing/TCPPublisher.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>

#include "LoopbackPair.h"
#include "PublisherClient.h"

using varnello::pellin::FlatbufTCPPublisher;
using varnello::pellin::PublishRateLimiter;
using varnello::pellin::TCPPublisher;
using varnello::pellin::protobuf::SensorStateList;

namespace {

/// A publisher whose publish calls the test makes.
class OpenPublisher : public TCPPublisher {
public:
    using TCPPublisher::publishBytes;
    using TCPPublisher::publishProtobuf;
    using TCPPublisher::TCPPublisher;
};

class OpenFlatbufPublisher : public FlatbufTCPPublisher {
public:
    using FlatbufTCPPublisher::FlatbufTCPPublisher;
    using TCPPublisher::publishProtobuf;
};

/// A message of exactly 300 bytes: field 3 (tag, two length bytes, 297 bytes of text).
SensorStateList message300() {
    SensorStateList message;
    message.set_frame_id(std::string(297, 'f'));
    return message;
}

std::string serialised(const google::protobuf::Message& message) { return hexOf(message.SerializeAsString()); }

class TCPPublisherTest : public ::testing::Test {
protected:
    TCPPublisherTest() { varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0); }
};

}  // namespace

TEST_F(TCPPublisherTest, FramesEachPayloadBehindTheConfiguredLength) {
    struct Case {
        const char* name;
        TCPPublisher::MessageBoundaryFormat boundary;
        std::string read;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"big-endian", TCPPublisher::SIZE_BIG_ENDIAN, "frame:big", "0000012c"},
        {"little-endian", TCPPublisher::SIZE_LITTLE_ENDIAN, "frame:little", "2c010000"},
        {"no length", TCPPublisher::NONE, "frame:none:300", ""},
    };
    const SensorStateList message = message300();
    ASSERT_EQ(message.ByteSizeLong(), 300u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenPublisher publisher(0, TCPPublisher::PROTOBUF, c.boundary);
        ASSERT_TRUE(eventually([&] { return publisher.listeningPort() != 0; }));
        PublisherClient client(publisher.listeningPort(), {c.read});
        ASSERT_TRUE(publisher.waitForClients(1, std::chrono::seconds(10)));
        publisher.publishProtobuf(message);
        EXPECT_EQ(client.lines(), (std::vector<std::string>{"connected", c.prefix + serialised(message)}));
    }
}

TEST_F(TCPPublisherTest, TextFormatsPrintEveryFieldByItsJsonName) {
    SensorStateList message;
    message.set_timestamp(5);
    auto* state = message.add_sensor_state_list();
    state->set_sensor_name("a\tb");
    const std::string json = TCPPublisher::textPayload(message, TCPPublisher::JSON);
    // Fields at their default value appear, named in lowerCamelCase, enums by name, 64-bit integers as strings.
    for (const char* member : {"\"timestamp\": \"5\"", "\"sequence\": \"0\"", "\"frameId\": \"\"",
                               "\"sensorName\": \"a\\tb\"", "\"connection\": \"CONNECTED\"", "\"sensorIp\": \"\""}) {
        EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
    }
    EXPECT_NE(json.find('\n'), std::string::npos);

    const std::string line = TCPPublisher::textPayload(message, TCPPublisher::NDJSON);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.rfind("{\"timestamp\":\"5\",\"sequence\":\"0\",\"frameId\":\"\",", 0), 0u) << line;

    const std::string xml = TCPPublisher::textPayload(message, TCPPublisher::XML);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<item>\n\t<frameId></frameId>\n", 0), 0u) << xml;
    EXPECT_TRUE(TCPPublisher::textPayload(message, TCPPublisher::PROTOBUF).empty());
}

TEST_F(TCPPublisherTest, NdjsonGoesOutAsOneLinePerMessage) {
    OpenPublisher publisher(0, TCPPublisher::NDJSON, TCPPublisher::NONE);
    ASSERT_TRUE(eventually([&] { return publisher.listeningPort() != 0; }));
    PublisherClient client(publisher.listeningPort(), {"line", "line"});
    ASSERT_TRUE(publisher.waitForClients(1, std::chrono::seconds(10)));
    SensorStateList message;
    message.set_sequence(1);
    publisher.publishProtobuf(message);
    message.set_sequence(2);
    publisher.publishProtobuf(message);
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              hexOf(std::string("{\"timestamp\":\"0\",\"sequence\":\"1\",\"frameId\":\"\",\"sensorStateList\":[]}\n")));
    EXPECT_EQ(lines[2],
              hexOf(std::string("{\"timestamp\":\"0\",\"sequence\":\"2\",\"frameId\":\"\",\"sensorStateList\":[]}\n")));
}

TEST_F(TCPPublisherTest, WithoutClientsNothingIsCountedOrLimited) {
    OpenPublisher publisher(0, TCPPublisher::PROTOBUF, TCPPublisher::SIZE_BIG_ENDIAN);
    publisher.setFrequency(10.0f);
    const std::int64_t deadline = publisher.limiter().deadlineNs();
    for (int i = 0; i < 3; ++i) {
        publisher.publishProtobuf(message300());
    }
    EXPECT_EQ(publisher.stats().offered(), -1);
    EXPECT_EQ(publisher.limiter().deadlineNs(), deadline);
    EXPECT_FALSE(publisher.clientConnected());
}

TEST_F(TCPPublisherTest, FlatbuffersFramesAlwaysGoBehindABigEndianLength) {
    OpenFlatbufPublisher publisher(0);
    EXPECT_EQ(publisher.publisherFormat(), TCPPublisher::BYTES);
    ASSERT_TRUE(eventually([&] { return publisher.listeningPort() != 0; }));
    PublisherClient client(publisher.listeningPort(), {"frame:big"});
    ASSERT_TRUE(publisher.waitForClients(1, std::chrono::seconds(10)));
    const std::vector<unsigned char> frame = {1, 2, 3, 4, 5};
    // A protobuf message is not for a ready-bytes publisher: nothing of it goes out.
    publisher.publishProtobuf(message300());
    publisher.slot(frame.data(), frame.size());
    EXPECT_EQ(client.lines(), (std::vector<std::string>{"connected", "000000050102030405"}));
}

TEST(PublishRateLimiter, KeepsToTheGridOfItsPeriod) {
    constexpr std::int64_t ms = 1000000;
    PublishRateLimiter limiter;
    limiter.setFrequency(10.0, 0);
    std::vector<std::int64_t> passed;
    for (std::int64_t t = 0; t <= 600 * ms; t += 30 * ms) {
        if (limiter.pass(t)) {
            passed.push_back(t / ms);
        }
    }
    // Nothing in the first 100 ms; then the first message at or after each grid point.
    EXPECT_EQ(passed, (std::vector<std::int64_t>{120, 210, 300, 420, 510, 600}));
    // A message exactly at the deadline passes; a gap of several periods lands back on the grid.
    PublishRateLimiter exact;
    exact.setFrequency(10.0, 0);
    EXPECT_TRUE(exact.pass(100 * ms));
    EXPECT_FALSE(exact.pass(199 * ms));
    EXPECT_TRUE(exact.pass(455 * ms));
    EXPECT_EQ(exact.deadlineNs(), 500 * ms);
}

TEST(PublishRateLimiter, FrequenciesWithoutALimitOrWithAHugePeriod) {
    struct Case {
        const char* name;
        double hertz;
        std::int64_t period;
    };
    const std::vector<Case> cases = {
        {"zero", 0.0, 0},
        {"negative", -5.0, 0},
        {"not a number", std::nan(""), 0},
        {"infinite", std::numeric_limits<double>::infinity(), 0},
        {"beyond a microsecond", 2e6, 0},
        // Below about 0.0005 Hz a 32-bit period used to overflow into a negative or tiny one.
        {"one per three hours", 1e-4, 10000000000},
        {"clamped", 1e-30, PublishRateLimiter::MAX_PERIOD_US},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PublishRateLimiter limiter;
        limiter.setFrequency(c.hertz, 1000);
        EXPECT_EQ(limiter.periodUs(), c.period);
        if (c.period == 0) {
            EXPECT_TRUE(limiter.pass(1000));
            EXPECT_TRUE(limiter.pass(1001));
        } else {
            EXPECT_FALSE(limiter.pass(1000 + 3600LL * 1000000000));  // an hour later: still the first period
            EXPECT_TRUE(limiter.pass(1000 + c.period * 1000));
        }
    }
}
