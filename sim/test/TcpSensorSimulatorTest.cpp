/*
 * Runs the TCP sensor simulator inside the test process and checks it over real loopback sockets,
 * with the driver's client, with openssl and with a short Python script as peers. A test fills in
 * settings, starts a simulator and then asks it which data port it got. The client's run blocks,
 * so it goes on a second thread while the test thread waits with a limit. What arrives is decoded
 * with the wire functions and compared with the settings. One test needs no connection and takes
 * its frames straight from memory.
 */
#include <sim/TcpSensorSimulator.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>
#include <sensor_manager/TCPClient.h>
#include <message_board/MessageBoard.h>
#include <varnello_client/ClientErrors.h>
#include <varnello_client/DeviceInfoLegacy.h>
#include <varnello_client/WireFormat.h>

#include "TlsPeer.h"

using namespace std::chrono_literals;
using varnello::client::Packet;
using varnello::client::PacketHeader;
using varnello::sim::SimFault;
using varnello::sim::SimSensorSettings;
using varnello::sim::TcpSensorSimulator;
using Client = varnello::client::TCPClient<PacketHeader>;
namespace wire = varnello::client::wire;

namespace {

// Data port 0 lets the system choose a free port, so a test must read dataPort() after start() and
// not assume a number. Tests that use the device query replace the query port of -1 with a real
// one.
SimSensorSettings smallSensor(const std::string& address = "127.0.0.1") {
    SimSensorSettings settings;
    settings.address = address;
    settings.dataPort = 0;
    settings.queryPort = -1;
    settings.scanner.columns = 90;
    settings.user = "operator";
    settings.password = "Sim-Pa55";
    return settings;
}

// An empty failure alone doesn't prove success: a run stopped by the 20 s limit can leave it empty
// too, with fewer than three packets. Callers therefore check the number of packets as well.
struct ClientOutcome {
    std::string failure;  // "" when stopped after three packets
    std::vector<std::vector<std::uint8_t>> packets;
};

// Runs a client until it has three packets (then stops it) or fails; at most 20 s.
ClientOutcome runUntilThreePackets(Client& client) {
    ClientOutcome outcome;
    std::mutex mutex;
    // Comparing with exactly 3 calls stop() once. Packets delivered after that are still appended,
    // so callers expect at least three, not three.
    const varnello::ytl::Connection connection = client.connect([&](const Packet& packet) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome.packets.push_back(*packet);
        if (outcome.packets.size() == 3) {
            client.stop();
        }
    });
    // The launch policy matters: a deferred task would never become ready, and the run would start
    // only in get(), after the wait had been given up.
    auto run = std::async(std::launch::async, [&] {
        try {
            client.run();
        } catch (const std::exception& error) {
            // Handing the exception over as text makes a failed run an ordinary result, so get()
            // below doesn't throw it into the test.
            return std::string(error.what());
        }
        return std::string();
    });
    if (run.wait_for(20s) != std::future_status::ready) {
        client.stop();
    }
    // get() blocks until the run has returned, so the mutex and the outcome that the callback
    // refers to are still alive while the client runs.
    outcome.failure = run.get();
    return outcome;
}

}  // namespace

// The 90 columns come from smallSensor(); the 32 rows are the scanner's default. A new simulator
// for each kind makes the sequence start at 0 again.
TEST(TcpSensorSimulatorTest, PlainClientGetsOrganisedCloudsInSequence) {
    for (const wire::Kind kind : {wire::Kind::K7Cloud, wire::Kind::J9Cloud}) {
        SimSensorSettings settings = smallSensor();
        settings.kind = kind;
        TcpSensorSimulator simulator(settings);
        simulator.start();
        Client client("127.0.0.1", std::to_string(simulator.dataPort()), 100, 10000ms);
        const ClientOutcome outcome = runUntilThreePackets(client);
        EXPECT_EQ(outcome.failure, "");
        // An assertion that ends the test here, because the loop below indexes the first three
        // packets.
        ASSERT_GE(outcome.packets.size(), 3U);
        for (std::uint64_t i = 0; i < 3; ++i) {
            wire::Kind decoded{};
            const auto cloud = wire::decodeCloudFrame(outcome.packets[i].data(), outcome.packets[i].size(), decoded);
            EXPECT_EQ(decoded, kind);
            EXPECT_EQ(cloud.sequence, i);
            EXPECT_EQ(cloud.rows, 32U);
            EXPECT_EQ(cloud.columns, 90U);
        }
    }
}

// Each case pairs a fault with the text the client's run must fail with. The wrong password is
// refused with no fault set, while the refusal fault turns down even the right password; the two
// different messages tell these apart.
TEST(TcpSensorSimulatorTest, FaultModesEndTheClientsRunAsTheyShould) {
    static const TestCertificate certificate;
    struct Case {
        const char* name;
        SimFault fault;
        bool secure;
        std::string password;
        std::string failure;  // what() of the run's failure; "" for three packets
    };
    const std::vector<Case> cases = {
        {"secure login", SimFault::None, true, "Sim-Pa55", ""},
        {"wrong password", SimFault::None, true, "wrong", "login refused: wrong user or password"},
        {"login refused", SimFault::LoginRefused, true, "Sim-Pa55", "login refused: refused by the simulator"},
        {"silence", SimFault::Silence, false, "", "timed out after receiving no data for 1 seconds."},
        {"bad signature", SimFault::BadSignature, false, "", "Invalid header"},
        {"size below 20", SimFault::SizeTooSmall, false, "", "Invalid header"},
        {"huge size", SimFault::SizeHuge, false, "", "Invalid header"},
        {"reset", SimFault::Reset, false, "", "Connection reset by peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSensorSettings settings = smallSensor();
        settings.fault = c.fault;
        // Certificate and key are set just for the cases that log in; the others talk to the
        // simulator in plain TCP.
        if (c.secure) {
            settings.certificateFile = certificate.cert();
            settings.keyFile = certificate.key();
        }
        TcpSensorSimulator simulator(settings);
        simulator.start();
        // The 1000 ms is the client's limit for silence, which the silence case sees again as "1
        // seconds" in its message.
        Client client("127.0.0.1", std::to_string(simulator.dataPort()), 100, 1000ms);
        if (c.secure) {
            client.setDeviceUser("operator");
            client.setDevicePwd(c.password);
            client.properties()[Client::kCertificatePinProperty] = certificate.pin();
        }
        const ClientOutcome outcome = runUntilThreePackets(client);
        if (c.failure.empty()) {
            EXPECT_EQ(outcome.failure, "");
            EXPECT_GE(outcome.packets.size(), 3U);
        } else {
            // A substring is enough, so the message may carry more text around the expected words.
            EXPECT_NE(outcome.failure.find(c.failure), std::string::npos) << outcome.failure;
        }
    }
}

TEST(TcpSensorSimulatorTest, FallingSilentSendsThreeFramesAConnectionThenTheClientsSilenceWatchFires) {
    SimSensorSettings settings = smallSensor();
    settings.fault = SimFault::FallsSilent;
    TcpSensorSimulator simulator(settings);
    simulator.start();
    // Packets are counted per client, frames per simulator: two connections of three frames each
    // give packets == 3 twice and framesSent() == 6 at the end.
    for (int connection = 1; connection <= 2; ++connection) {
        SCOPED_TRACE(connection);
        Client client("127.0.0.1", std::to_string(simulator.dataPort()), 100, 10000ms);
        std::atomic<int> packets{0};
        std::promise<void> silence;
        const varnello::ytl::Connection onPacket = client.connect([&](const Packet&) { ++packets; });
        const varnello::ytl::Connection onTimeout = client.connectToTimeout([&] {
            silence.set_value();  // once: the watch is not armed again after it fired
            client.stop();
        });
        auto run = std::async(std::launch::async, [&] { client.run(); });
        const bool noticed = silence.get_future().wait_for(20s) == std::future_status::ready;
        // Needed when the watch never fired: without it the run could go on, and the future's
        // destructor would wait for it. After a normal time-out this is a second stop().
        client.stop();
        EXPECT_TRUE(noticed);
        // Waiting for the run to end comes before the packet count is compared, so that the count
        // is final.
        EXPECT_EQ(run.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(packets, 3);
    }
    EXPECT_EQ(simulator.framesSent(), 6U);
}

TEST(TcpSensorSimulatorTest, OpensslClientLogsInAndReceivesFrames) {
    static const TestCertificate certificate;
    SimSensorSettings settings = smallSensor();
    settings.certificateFile = certificate.cert();
    settings.keyFile = certificate.key();
    TcpSensorSimulator simulator(settings);
    simulator.start();
    const std::string login = certificate.file("login");
    const auto request = wire::encodeLoginRequest({"operator", "Sim-Pa55"});
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell command reads it.
    std::ofstream(login, std::ios::binary)
        .write(reinterpret_cast<const char*>(request.data()), static_cast<std::streamsize>(request.size()));
    // s_client keeps reading after its input ended; the time-out ends it after a few frames.
    const std::string received =
        runCommand("timeout 2 openssl s_client -connect 127.0.0.1:" + std::to_string(simulator.dataPort()) +
                   " -quiet < " + login + " 2>/dev/null");
    const auto accepted = wire::encodeLoginReply({true, ""});
    // Strictly more than the reply and one header, so the header read below stays within the
    // received bytes.
    ASSERT_GT(received.size(), accepted.size() + PacketHeader::kSize);
    EXPECT_TRUE(std::equal(accepted.begin(), accepted.end(), received.begin()));
    // The first frame starts directly behind the login reply, with nothing between them.
    const PacketHeader first =
        PacketHeader::from(reinterpret_cast<const std::uint8_t*>(received.data()) + accepted.size());
    EXPECT_EQ(first.signature(), PacketHeader::kSignature);
    EXPECT_GE(simulator.framesSent(), 1U);
}

TEST(TcpSensorSimulatorTest, FramesInMemoryComeWithTheirTimes) {
    SimSensorSettings settings = smallSensor();
    const auto frames = varnello::sim::makeFrames(settings, 5, 1000);
    ASSERT_EQ(frames.size(), 5U);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frames are 100 ms apart from the given start: frame 0 is at 1000 ns, frame 1 at
        // 100001000 ns and frame 4 at 400001000 ns.
        EXPECT_EQ(frames[i].timestampNs, 1000 + i * 100000000ULL);
        wire::Kind kind{};
        const auto cloud = wire::decodeCloudFrame(frames[i].frame.data(), frames[i].frame.size(), kind);
        EXPECT_EQ(cloud.timestamp, frames[i].timestampNs);
        EXPECT_EQ(cloud.sequence, i);
    }
    // The same settings give the same bytes.
    EXPECT_EQ(varnello::sim::makeFrames(settings, 5, 1000)[4].frame, frames[4].frame);
}

TEST(TcpSensorSimulatorTest, EachSensorAnswersTheDeviceQueryOnItsOwnAddress) {
    std::vector<std::unique_ptr<TcpSensorSimulator>> sensors;
    for (const std::string address : {"127.0.0.2", "127.0.0.3"}) {
        SimSensorSettings settings = smallSensor(address);
        // Both sensors can listen on the same fixed port because each binds its own loopback
        // address. They stay in the vector, and so keep running, while the second loop queries
        // them.
        settings.queryPort = 7780;
        settings.deviceProperties["serialNumber"] = "SN-" + address;
        sensors.push_back(std::make_unique<TcpSensorSimulator>(settings));
        sensors.back()->start();
    }
    for (const std::string address : {"127.0.0.2", "127.0.0.3"}) {
        SCOPED_TRACE(address);
        // python3 as the querying peer: sends the query, prints the reply in hex.
        const std::string query = hexOf(wire::encodeDeviceQuery());
        // The script reads until the sensor closes the connection; if it stayed open, the 5 s
        // socket time-out would end the script before it printed anything. The newlines are real
        // ones, since Python doesn't accept a while loop after a semicolon.
        const std::string reply =
            runCommand("timeout 10 /usr/bin/python3 -c \"import socket;s=socket.create_connection(('" + address +
                       "',7780),5);s.sendall(bytes.fromhex('" + query +
                       "'));d=b''\nwhile True:\n c=s.recv(4096)\n if not c: break\n d+=c\nprint(d.hex())\"");
        std::vector<std::uint8_t> bytes;
        // Two hex digits make one byte, so "0aff" gives 10 and 255. The loop stops at the newline
        // that print adds, and the bound i + 1 keeps a lone last digit from being read as a pair.
        for (std::size_t i = 0; i + 1 < reply.size() && reply[i] != '\n'; i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(reply.substr(i, 2), nullptr, 16)));
        }
        const auto device = wire::decodeDeviceReply(bytes.data(), bytes.size());
        EXPECT_EQ(device.properties.at("serialNumber"), "SN-" + address);
        EXPECT_EQ(device.properties.at("model"), "SIM-K7");
    }
}

TEST(TcpSensorSimulatorTest, LegacyDeviceInformationComesFromTheQueryPort) {
    SimSensorSettings settings = smallSensor("127.0.0.4");
    settings.queryPort = 7780;
    settings.fault = SimFault::Silence;  // its data port accepts and never answers
    TcpSensorSimulator simulator(settings);
    simulator.start();

    varnello::client::DeviceInfoLegacy info;
    EXPECT_FALSE(info.publish("SimLidar"));  // nothing filled in yet
    ASSERT_TRUE(info.getDeviceInfo("127.0.0.4", "7780", 3));
    EXPECT_EQ(info.getDeviceProperty("model"), "SIM-K7");
    EXPECT_EQ(info.host_ip(), "127.0.0.4");
    EXPECT_TRUE(info.publish("SimLidar"));
    // The key is the published name, a dot and the property's name. The empty default would fail
    // the comparison if nothing had been published.
    EXPECT_EQ(
        varnello::messaging::MessageBoard::instance().read<std::string>("DeviceInfo", "SimLidar.serialNumber", ""),
        "SIM-0001");

    struct Case {
        const char* name;
        std::string host;
        std::string port;
    };
    // The silent data port of the running simulator serves as the peer that accepts but never
    // answers, and names under .invalid are reserved so that they don't resolve.
    for (const Case& c : {Case{"nobody listens", "127.0.0.5", "7780"},
                          Case{"a peer that never answers", "127.0.0.4", std::to_string(simulator.dataPort())},
                          Case{"a host that does not resolve", "no-such-host.invalid", "7780"}}) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so the model found by the successful query above can't hide
        // a failure.
        varnello::client::DeviceInfoLegacy none;
        EXPECT_FALSE(none.getDeviceInfo(c.host, c.port, 2));
        EXPECT_EQ(none.getDeviceProperty("model"), "");
    }
}
