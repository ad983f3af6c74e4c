/*
 * Tests TCPClient's secure path against an openssl s_server process: certificate check, login,
 * reply, then frames on the same stream. Each test sets user, password and any pin before the run;
 * TlsServerPeer sends its reply once the expected number of login bytes has come in, and its
 * finish() returns what the client sent. runSecure repeats the run until the server listens and
 * reduces the result to a TlsOutcome. The suite shares one TestCertificate.
 */
#include <sensor_manager/TCPClient.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>
#include <varnello_client/ClientErrors.h>
#include <varnello_client/WireFormat.h>

#include "TlsPeer.h"

using namespace std::chrono_literals;
using varnello::client::Packet;
using varnello::client::PacketHeader;
using Client = varnello::client::TCPClient<PacketHeader>;
using Bytes = std::vector<std::uint8_t>;
namespace wire = varnello::client::wire;

namespace {

struct TlsOutcome {
    std::string failure;  // empty: ended without one, or with a read error after the stream
    std::vector<Bytes> packets;
};

// Runs the client until it connected (the server may still be starting) and its run ended; the
// client stops itself once it has the expected packets.
TlsOutcome runSecure(Client& client, std::size_t expectedPackets = 0) {
    TlsOutcome outcome;
    std::mutex mutex;
    const varnello::ytl::Connection connection = client.connect([&](const Packet& packet) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome.packets.push_back(*packet);
        // An expectedPackets of 0 never matches, since the size is at least 1 here; such a run is
        // left to end by the server's close or by a failure.
        if (outcome.packets.size() == expectedPackets) {
            client.stop();
        }
    });
    // Up to 100 attempts 50 ms apart give the openssl process about 5 s to start listening. Other
    // standard exceptions end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        try {
            client.run();
            return outcome;
        } catch (const varnello::client::SocketBindError&) {
            std::this_thread::sleep_for(50ms);  // not listening yet
        } catch (const varnello::client::SocketReadError&) {
            return outcome;  // the server closed after its reply
        } catch (const std::exception& error) {
            outcome.failure = error.what();
            return outcome;
        }
    }
    outcome.failure = "never connected";
    return outcome;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes plainFrame(std::uint32_t size, std::uint8_t fill) {
    const PacketHeader header = PacketHeader::make(size, 1);
    Bytes frame(header.bytes.begin(), header.bytes.end());
    frame.resize(size, fill);
    return frame;
}

}  // namespace

// One certificate serves the whole suite, as making it runs openssl to generate an RSA key.
// Deleting it removes its folder, where the servers keep their files, so a server must be finished
// before the suite is torn down.
class TCPClientTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificate_ = new TestCertificate(); }
    static void TearDownTestSuite() {
        delete certificate_;
        certificate_ = nullptr;
    }
    static TestCertificate* certificate_;
};

TestCertificate* TCPClientTlsTest::certificate_ = nullptr;

TEST_F(TCPClientTlsTest, PinnedLoginSendsTheLoginAndStreamsFrames) {
    const Bytes frames = concat(plainFrame(20, 0), plainFrame(200, 7));
    const Bytes login = wire::encodeLoginRequest({"operator", "Sensor-Pa55"});
    // The reply and both frames are written together, so frame bytes may arrive along with the
    // login reply, and the client must not lose them.
    TlsServerPeer server(*certificate_, concat(wire::encodeLoginReply({true, ""}), frames), login.size());
    ScopedLogCapture capture;
    Client client("127.0.0.1", server.port(), 100, 10000ms);
    client.setDeviceUser("operator");
    client.setDevicePwd("Sensor-Pa55");
    client.properties()[Client::kCertificatePinProperty] = certificate_->pin();
    const TlsOutcome outcome = runSecure(client, 2);
    EXPECT_EQ(outcome.failure, "");
    ASSERT_EQ(outcome.packets.size(), 2U);
    EXPECT_EQ(outcome.packets[1], plainFrame(200, 7));
    // finish() lets the server end and returns all it received, so equality shows that the client
    // sent the login and nothing more.
    EXPECT_EQ(server.finish(), login);
    EXPECT_TRUE(capture.contains("Secure connection (127.0.0.1:" + server.port() + ") established"));
    EXPECT_FALSE(capture.contains("is not verified"));
    EXPECT_EQ(capture.count("Sensor-Pa55"), 0U);
}

TEST_F(TCPClientTlsTest, RefusalsAreAuthenticationFailures) {
    struct Case {
        const char* name;
        Bytes reply;
        std::string pin;
        std::string reason;
        bool loginSent;
    };
    const std::vector<Case> cases = {
        {"login refused", wire::encodeLoginReply({false, "unknown user"}), "", "login refused: unknown user", true},
        {"pin mismatch", wire::encodeLoginReply({true, ""}), std::string(64, '0'),
         "the sensor's certificate does not match its pin", false},
        {"reply of another kind", wire::encodeDeviceQuery(), "", "bad login reply: not a login reply", true},
    };
    const std::size_t loginSize = wire::encodeLoginRequest({"operator", "Sensor-Pa55"}).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Where no login is expected the server waits for 0 bytes; waiting for loginSize would
        // have it poll for about 10 s before replying.
        TlsServerPeer server(*certificate_, c.reply, c.loginSent ? loginSize : 0);
        ScopedLogCapture capture;
        Client client("127.0.0.1", server.port(), 100, 10000ms);
        client.setDeviceUser("operator");
        client.setDevicePwd("Sensor-Pa55");
        // An empty pin leaves the property unset, and the "is not verified" log line checked below
        // is expected in just those cases.
        if (!c.pin.empty()) {
            client.properties()[Client::kCertificatePinProperty] = c.pin;
        }
        const TlsOutcome outcome = runSecure(client);
        EXPECT_EQ(outcome.failure, "Secure connection (127.0.0.1:" + server.port() + ") failed: " + c.reason);
        // A sensor whose certificate does not match never sees the password.
        EXPECT_EQ(server.finish().size(), c.loginSent ? loginSize : 0U);
        EXPECT_EQ(capture.contains("is not verified: its vault entry has no pin or CA file"), c.pin.empty());
        EXPECT_EQ(capture.count("Sensor-Pa55"), 0U);
    }
}

TEST_F(TCPClientTlsTest, ASensorNotReachedIsNoRefusedLogin) {
    // With a login, a refused TCP connect still lets the manager try again later.
    Client client("127.0.0.1", freeLoopbackPort(), 100, 10000ms);
    client.setDeviceUser("operator");
    client.setDevicePwd("Sensor-Pa55");
    // run is called directly, since runSecure takes SocketBindError as a server still starting and
    // would retry. freeLoopbackPort has closed its socket, so the connect is refused.
    EXPECT_THROW(client.run(), varnello::client::SocketBindError);
}
