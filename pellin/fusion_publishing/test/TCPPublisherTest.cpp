/*
 * Exercises a TCP publisher over real loopback sockets, and its rate limiter with plain numbers
 * for the time. The socket tests share one order: open on port 0, wait until a listening port is
 * known, connect a client, wait until the publisher counts it, then publish. Skipping the last
 * wait could lose the message, because a publisher without clients drops what it is given. Clients
 * report their reads as text, binary frames in hex, after a first entry "connected".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <logging_manager/testing/LogCapture.h>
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

// Makes the protobuf call reachable on a publisher of ready bytes, so that a test can show that it
// sends nothing.
class OpenFlatbufPublisher : public FlatbufTCPPublisher {
public:
    using FlatbufTCPPublisher::FlatbufTCPPublisher;
    using TCPPublisher::publishProtobuf;
};

/// A message of exactly 300 bytes: field 3 (tag, two length bytes, 297 bytes of text).
SensorStateList message300() {
    // 297 is above 127, so the length takes two varint bytes, giving 1 + 2 + 297 = 300. In hex 300
    // is 12c: its two non-zero bytes differ, so a length prefix reveals its byte order.
    SensorStateList message;
    message.set_frame_id(std::string(297, 'f'));
    return message;
}

// Hex, to match the form in which the client reports a binary frame.
std::string serialised(const google::protobuf::Message& message) { return hexOf(message.SerializeAsString()); }

/// Idle clients of a loopback port: each connects and never reads nor writes; the test asks which
/// of them the server closed.
class IdleClients {
public:
    // The work is in add because a fatal gtest assertion needs a function returning void and
    // cannot stand in a constructor. A failure there ends that one add; the loop goes on.
    IdleClients(int port, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            add(port);
        }
    }
    // Includes the clients the server has closed: the far end closing does not release the
    // descriptor on this side.
    ~IdleClients() {
        for (const Client& client : clients_) {
            ::close(client.fd);
        }
    }
    // A copy would close the same descriptors a second time.
    IdleClients(const IdleClients&) = delete;
    IdleClients& operator=(const IdleClients&) = delete;

    // On loopback, connect succeeds once the kernel has queued the connection. Success here does
    // not say that the server has accepted the client or will keep it; closed() finds that out.
    void add(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // Stored before the connect, so that the destructor closes the descriptor even if the
        // assertion below leaves early.
        clients_.push_back({fd, false});
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    /// Looks (without waiting) which clients the server has closed since; returns how many it closed.
    std::size_t closed() {
        // Built anew on each call in the order of clients_, so that index i means the same client
        // in both vectors.
        std::vector<pollfd> fds;
        for (const Client& client : clients_) {
            fds.push_back({client.fd, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 0);
        std::size_t count = 0;
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            char byte = 0;
            // Without the revents test, recv on a quiet but open connection would fail for want of
            // data and the client would pass for closed. A client once seen closed is not read
            // again but still counts, so the result is a running total and not the number since
            // the last call.
            if (!clients_[i].closed && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                // 0 is the orderly end of the stream, a negative result an error such as a reset;
                // a byte of data would mean the connection still lives.
                clients_[i].closed = ::recv(clients_[i].fd, &byte, 1, MSG_DONTWAIT) <= 0;
            }
            count += clients_[i].closed ? 1 : 0;
        }
        return count;
    }
    /// Closes the first client the server kept; false when it kept none.
    bool leaveOne() {
        // Goes by the flags that the latest closed() left behind, so closed() has to run first.
        // Otherwise a client the server refused could be taken for a kept one.
        const auto kept = std::find_if(clients_.begin(), clients_.end(), [](const Client& c) { return !c.closed; });
        if (kept == clients_.end()) {
            return false;
        }
        ::close(kept->fd);
        // Erased along with the close, or the destructor would close a descriptor number that may
        // belong to something else by then.
        clients_.erase(kept);
        return true;
    }

private:
    // closed speaks of the server's end; fd stays open on this side until the destructor or
    // leaveOne closes it.
    struct Client {
        int fd;
        bool closed;
    };
    std::vector<Client> clients_;
};

// Counts the captured warnings about refused connections. The rfind call with position 0 is a test
// for the start of the line.
std::size_t refusalWarnings(const ScopedLogCapture& log) {
    const std::vector<std::string> all = log.messages();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const std::string& line) {
        return line.rfind("[warn]", 0) == 0 && line.find("refused a connection") != std::string::npos;
    }));
}

class TCPPublisherTest : public ::testing::Test {
protected:
    // The contract is one object for the whole process, so its mode is set before each test and
    // does not depend on what ran earlier.
    TCPPublisherTest() { varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0); }
};

}  // namespace

TEST_F(TCPPublisherTest, FramesEachPayloadBehindTheConfiguredLength) {
    struct Case {
        const char* name;
        TCPPublisher::MessageBoundaryFormat boundary;
        // Tells the client how to find the end of the frame. Without a length prefix it has to be
        // told the 300 bytes beforehand.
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
        // Port 0 lets the system choose a free port. listeningPort() gives 0 until the server is
        // up, hence the polling.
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
    // The tab has to appear escaped in the text formats; a raw one would break the check for
    // control characters in the one-line form.
    state->set_sensor_name("a\tb");
    const std::string json = TCPPublisher::textPayload(message, TCPPublisher::JSON);
    // Fields at their default value appear, named in lowerCamelCase, enums by name, 64-bit integers as strings.
    for (const char* member : {"\"timestamp\": \"5\"", "\"sequence\": \"0\"", "\"frameId\": \"\"",
                               "\"sensorName\": \"a\\tb\"", "\"connection\": \"CONNECTED\"", "\"sensorIp\": \"\""}) {
        EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
    }
    // The JSON format is spread over several lines, unlike NDJSON below.
    EXPECT_NE(json.find('\n'), std::string::npos);

    const std::string line = TCPPublisher::textPayload(message, TCPPublisher::NDJSON);
    // Guards the newline check: for an empty string size() - 1 wraps to npos, which find also
    // returns, so that check would pass for nothing.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos);
    // The first newline is also the last character, so a receiver can split the stream at
    // newlines.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.rfind("{\"timestamp\":\"5\",\"sequence\":\"0\",\"frameId\":\"\",", 0), 0u) << line;

    const std::string xml = TCPPublisher::textPayload(message, TCPPublisher::XML);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<item>\n\t<frameId></frameId>\n", 0), 0u) << xml;
    // A binary format has no text form; the result is an empty string, not an error.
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
    // The entry "connected" plus the two lines asked for.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              hexOf(std::string("{\"timestamp\":\"0\",\"sequence\":\"1\",\"frameId\":\"\",\"sensorStateList\":[]}\n")));
    EXPECT_EQ(lines[2],
              hexOf(std::string("{\"timestamp\":\"0\",\"sequence\":\"2\",\"frameId\":\"\",\"sensorStateList\":[]}\n")));
}

// Each client costs the server two threads: a flood of idle connections past the port's bound is
// closed at once, with one warning for the burst, and the client already served still gets every
// line. Once a kept client leaves, a new one is served, and the next refusal starts a new burst.
TEST_F(TCPPublisherTest, AFloodOfIdleConnectionsLeavesTheServedClientsTheirLines) {
    ScopedLogCapture log;
    OpenPublisher publisher(0, TCPPublisher::NDJSON, TCPPublisher::NONE);
    ASSERT_EQ(publisher.maxClients(), 64u);
    ASSERT_TRUE(eventually([&] { return publisher.listeningPort() != 0; }));
    const int port = publisher.listeningPort();
    // Connected and counted before the flood starts, so it surely holds one of the 64 places.
    PublisherClient reader(port, {"line", "line"});
    ASSERT_TRUE(publisher.waitForClients(1, std::chrono::seconds(10)));
    const std::size_t bound = publisher.maxClients();
    IdleClients flood(port, 3 * bound);
    // With a bound of 64, 192 idle clients arrive. The reader holds one place, 63 of them get the
    // others, and 192 - 63 = 129 are refused.
    const std::size_t refused = 3 * bound - (bound - 1);
    // The server closes in its own time, so the running total is polled until it is reached.
    EXPECT_TRUE(eventually([&] { return flood.closed() == refused; }, std::chrono::seconds(10)))
        << flood.closed() << " of the " << 3 * bound << " idle clients closed";
    EXPECT_EQ(publisher.clientCount(), bound);
    EXPECT_EQ(refusalWarnings(log), 1u);
    SensorStateList message;
    for (const std::uint64_t sequence : {1, 2}) {
        message.set_sequence(sequence);
        publisher.publishProtobuf(message);
    }
    const std::vector<std::string> lines = reader.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2],
              hexOf(std::string("{\"timestamp\":\"0\",\"sequence\":\"2\",\"frameId\":\"\",\"sensorStateList\":[]}\n")));

    // The reader has gone; an idle client leaves too: two places for a new reader and one more idle client.
    ASSERT_TRUE(flood.leaveOne());
    // 64 - 2 = 62. The wait matters: a client arriving before the server has noticed both
    // departures could be refused.
    ASSERT_TRUE(eventually([&] { return publisher.clientCount() == bound - 2; }, std::chrono::seconds(10)));
    PublisherClient next(port, {"line"});
    // The new reader must have its place, the 63rd, before the idle clients compete for what is
    // left.
    ASSERT_TRUE(publisher.waitForClients(bound - 1, std::chrono::seconds(10)));
    // Of these two, one takes the 64th place and the other is refused, which brings the total to
    // 130.
    flood.add(port);
    flood.add(port);
    EXPECT_TRUE(eventually([&] { return flood.closed() == refused + 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(publisher.clientCount(), bound);
    EXPECT_EQ(refusalWarnings(log), 2u) << "a new burst after a client was accepted";
    message.set_sequence(3);
    publisher.publishProtobuf(message);
    EXPECT_EQ(next.lines().size(), 2u);
}

TEST_F(TCPPublisherTest, WithoutClientsNothingIsCountedOrLimited) {
    OpenPublisher publisher(0, TCPPublisher::PROTOBUF, TCPPublisher::SIZE_BIG_ENDIAN);
    publisher.setFrequency(10.0f);
    // Read after setFrequency, which sets the deadline itself.
    const std::int64_t deadline = publisher.limiter().deadlineNs();
    for (int i = 0; i < 3; ++i) {
        publisher.publishProtobuf(message300());
    }
    // Three messages in a tight loop are far above 10 Hz, yet neither the statistics nor the
    // deadline move. The first client to connect thus finds an unspent limiter.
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
    // The protobuf call comes first on purpose: had it sent anything, the single frame the client
    // reads would have been that one. The five bytes here go out behind 00000005.
    publisher.slot(frame.data(), frame.size());
    EXPECT_EQ(client.lines(), (std::vector<std::string>{"connected", "000000050102030405"}));
}

TEST(PublishRateLimiter, KeepsToTheGridOfItsPeriod) {
    constexpr std::int64_t ms = 1000000;
    PublishRateLimiter limiter;
    limiter.setFrequency(10.0, 0);
    std::vector<std::int64_t> passed;
    // Period 100 ms, a message each 30 ms. The one at 120 passes the deadline of 100 and the next
    // deadline is 200, not 220, so 210 passes. Counting from the last passed message would instead
    // give 120, 240, 360 and a rate that drifts below 10 Hz.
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
    // The deadline stood at 200. The message at 455 uses up 200, 300 and 400 together and leaves
    // 500, so a gap is not followed by a burst.
    EXPECT_TRUE(exact.pass(455 * ms));
    EXPECT_EQ(exact.deadlineNs(), 500 * ms);
}

TEST(PublishRateLimiter, FrequenciesWithoutALimitOrWithAHugePeriod) {
    struct Case {
        const char* name;
        double hertz;
        std::int64_t period;
    };
    // Periods are in whole microseconds and 0 means no limit. 2e6 Hz would need half a microsecond
    // and so becomes 0; 1e-4 Hz is 10000 s, or 10000000000 microseconds, more than 32 bits hold.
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
            // Without a limit even two messages one nanosecond apart pass.
            EXPECT_TRUE(limiter.pass(1000));
            EXPECT_TRUE(limiter.pass(1001));
        } else {
            EXPECT_FALSE(limiter.pass(1000 + 3600LL * 1000000000));  // an hour later: still the first period
            // The period is in microseconds and the clock in nanoseconds, hence the factor 1000.
            // For the clamped case this product must still fit into 64 bits, which bounds how
            // large MAX_PERIOD_US may be.
            EXPECT_TRUE(limiter.pass(1000 + c.period * 1000));
        }
    }
}
