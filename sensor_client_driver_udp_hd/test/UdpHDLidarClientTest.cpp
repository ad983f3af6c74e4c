/*
 * Tests the UDP HD client over real loopback sockets. Most cases write a plan of DIFOP and MSOP
 * packets, let a python script send it, and compare what a client running on its own thread
 * delivers: properties, health records, packet times, log lines and configuration answers. Waits
 * are bounded, and finish joins the client thread before the recorded results are read without a
 * lock. The stop test sends from a thread of its own instead, to keep packets flowing while the
 * run is being ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <varnello_client/ClientErrors.h>

#include <udp_hd/UdpHDLidarClient.h>
#include <udp_hd/UdpHdFormat.h>

#include "ClientRun.h"
#include "UdpHdPackets.h"
#include "testing/PortLockEnvironment.h"
#include "testing/TreePath.h"

namespace varnello {
namespace client {
namespace {

using namespace udp_hd_test;
using namespace std::chrono_literals;

// The python sensor's source ports (a configuration is written back to the DIFOP source): below the
// system's ephemeral range, so that no connection of another program holds one by chance.
constexpr int DIFOP_SOURCE = 30001;
constexpr int MSOP_SOURCE = 30002;
constexpr int SECOND_SOURCE = 30003;
constexpr int THIRD_SOURCE = 30004;

// The client binds the protocol's fixed ports, the sensor its source ports: held machine-wide while
// the tests run.
const auto* const UDP_HD_PORT_LOCKS =
    ::testing::AddGlobalTestEnvironment(new varnello::test_support::PortLockEnvironment(
        {udp_hd::MSOP_PORT, udp_hd::DIFOP_PORT, DIFOP_SOURCE, MSOP_SOURCE, SECOND_SOURCE, THIRD_SOURCE}));

/// Runs the python sensor with a plan; returns what it printed.
std::vector<std::string> runSensor(const std::string& plan) {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // plan.
    const std::string path = ::testing::TempDir() + "udp_hd_plan_" + std::to_string(::getpid()) + ".txt";
    // The temporary stream is closed at the end of this statement, so the plan is completely
    // written before the script starts.
    std::ofstream(path) << plan;
    const std::string command = "/usr/bin/python3 " + varnello::test_support::treePath(UDP_HD_SENDER) + " " + path;
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return lines;
    }
    std::string line;
    // Reads until the script closes its output. Only lines ended by a newline are kept.
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // Waits for the script to exit, so when runSensor returns its sending is over. An exit code
    // other than 0 fails the test.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    std::remove(path.c_str());
    return lines;
}

// One plan line: the packet kind, the source address and port to send from, and the packet as hex.
std::string difopLine(const std::vector<std::uint8_t>& packet, const char* ip = "127.0.0.1", int port = DIFOP_SOURCE) {
    return "difop " + std::string(ip) + " " + std::to_string(port) + " " + hex(packet) + "\n";
}

// The subsecond value, in nanoseconds, is what sets the packets of a plan apart in time.
std::string msopLine(std::int32_t subsecond, const char* ip = "127.0.0.1") {
    MsopFields fields;
    fields.blockAzimuth = rising(100, 20);
    fields.subsecond = subsecond;
    return "msop " + std::string(ip) + " " + std::to_string(MSOP_SOURCE) + " " + hex(msop(fields)) + "\n";
}

TEST(UdpHDLidarClientTest, DifopPacketsGiveTheDevicePropertiesAndOneHealthRecordASecond) {
    // Every reading of the clock moves it on by 0.6 s: the second DIFOP packet is a second after
    // the context opened.
    auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
    ClientRun run(clientParams(), [ticks] { return ticks->fetch_add(600'000'000); });
    runSensor(difopLine(difop(DifopFields{})) + difopLine(difop(DifopFields{})));
    ASSERT_TRUE(run.waitForHealth());
    // Ends and joins the run first, so that the properties and states can be read without racing
    // the client thread.
    run.finish();
    std::map<std::string, std::string>& p = run.client.properties();
    EXPECT_EQ(p["mac"], "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(p["own_host_ip"], "192.168.1.200");
    EXPECT_EQ(p["target"], "192.168.1.102");
    EXPECT_EQ(p["mask"], "255.255.255.0");
    EXPECT_EQ(p["frame_rate"], "10");
    EXPECT_EQ(p["driver"], "UDP_HD");
    ASSERT_EQ(run.states.size(), 1U);
    const SensorState& state = run.states.front();
    EXPECT_EQ(state.sensor_name(), "hd");
    EXPECT_EQ(state.sensor_ip(), "127.0.0.1");
    EXPECT_EQ(state.sensor_mac(), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(state.connection, 0);
    EXPECT_DOUBLE_EQ(state.frame_rate, 10.0);
    EXPECT_NEAR(state.temperature, 84.948385, 1e-9);
    EXPECT_EQ(state.error_code, 0);
    EXPECT_TRUE(run.failure.empty()) << run.failure;
}

TEST(UdpHDLidarClientTest, MsopPacketsAreDeliveredInTimeOrder) {
    ClientRun run;
    std::string plan = difopLine(difop(DifopFields{}));
    // 29 shuffled packets 0.1 ms apart, then the 30th: one pass delivers all 30 in order.
    std::vector<std::int32_t> first;
    for (int i = 0; i < 29; ++i) {
        first.push_back(100'000 * i);
    }
    // The fixed seed gives the same seed sequence on every run, so a failure can be repeated.
    std::shuffle(first.begin(), first.end(), std::mt19937(7));
    for (std::int32_t t : first) {
        plan += msopLine(t);
    }
    plan += msopLine(100'000 * 29);
    // Then 30 whose times jump by 0.5 s after the 10th: 10 delivered, 20 dropped.
    for (int i = 0; i < 30; ++i) {
        // Packet 9 has the time 10.9 ms and packet 10 has 511 ms, a step of 500.1 ms where the
        // others are 0.1 ms apart.
        plan += msopLine(10'000'000 + 100'000 * i + (i >= 10 ? 500'000'000 : 0));
    }
    // Then 30 distinct times, one sent twice: 30 delivered once each.
    for (int i = 0; i < 30; ++i) {
        plan += msopLine(700'000'000 + 100'000 * i);
        // Makes 31 datagrams out of 30 distinct times.
        if (i == 4) {
            plan += msopLine(700'000'000 + 100'000 * i);
        }
    }
    // And a packet from another address than the admitted sensor's: dropped, counted.
    plan += msopLine(900'000'000, "127.0.0.5");
    runSensor(plan);
    // The expected total is 30 from the shuffled group, 10 from the group with the jump and 30
    // from the group with the repeated time.
    ASSERT_TRUE(run.waitForPackets(70));
    run.finish();
    ASSERT_EQ(run.times.size(), 70U);
    EXPECT_TRUE(std::is_sorted(run.times.begin(), run.times.end()));
    // In a sorted list equal times are neighbours, so finding no equal pair shows that the
    // repeated packet came through once.
    EXPECT_EQ(std::adjacent_find(run.times.begin(), run.times.end()), run.times.end());
    EXPECT_EQ(run.times[29] - run.times[0], 29 * 100'000);
    EXPECT_EQ(run.times[39] - run.times[30], 9 * 100'000);
    EXPECT_EQ(run.client.foreignPackets(), 1U);
    // The count equals the delivered packets, so neither the dropped ones nor the foreign one are
    // included.
    EXPECT_EQ(run.client.statistics().framesReceived, 70U);
}

// The packets wait in the socket before the run reads any, more than one receive batch takes: the
// first batch has one slot of the open buffer's size, the next ones a slot per packet; every packet
// arrives, once, in order.
TEST(UdpHDLidarClientTest, PacketsWaitingBeyondOneBatchAllArriveInOrder) {
    // Held back: the sockets are open, but nothing is read until release.
    ClientRun run(clientParams(), {}, true);
    run.client.sensorConnected = true;  // admitted in an earlier run: no DIFOP packet needed
    constexpr int COUNT = 60;           // two windows; the kernel's default buffer holds about 90
    std::string plan;
    std::vector<std::int64_t> sent;
    for (int i = 0; i < COUNT; ++i) {
        plan += msopLine(100'000 * i);
        sent.push_back(100'000 * i);
    }
    runSensor(plan);
    // The script has finished by now, so the packets are already queued in the kernel when reading
    // begins.
    run.release();
    ASSERT_TRUE(run.waitForPackets(COUNT));
    run.finish();
    ASSERT_EQ(run.times.size(), sent.size());
    std::vector<std::int64_t> offsets;
    for (std::int64_t t : run.times) {
        // Times are compared relative to the first packet, because the plan sets only the part
        // below a second.
        offsets.push_back(t - run.times.front());
    }
    EXPECT_EQ(offsets, sent);
    EXPECT_EQ(run.client.statistics().framesReceived, static_cast<std::uint64_t>(COUNT));
    EXPECT_TRUE(run.failure.empty()) << run.failure;
}

// Checks that a run ends by itself, with the matching log line and without an exception, when the
// packets do not come from the one expected sensor. The second case shows that the very first
// source is already compared with the configured host.
TEST(UdpHDLidarClientTest, SessionsEndOnSourcesThatAreNotTheSensor) {
    LogCapture& log = LogCapture::instance();
    struct Case {
        const char* name;
        std::string plan;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a second source",
         difopLine(difop(DifopFields{})) + difopLine(difop(DifopFields{}), "127.0.0.2", SECOND_SOURCE),
         "Sensors MISCONFIGURED 127.0.0.1 and 127.0.0.2 act as same source!"},
        {"a first source that is not the host", difopLine(difop(DifopFields{}), "127.0.0.3", THIRD_SOURCE),
         "Sensors MISCONFIGURED 127.0.0.1 and 127.0.0.3 act as same source!"},
        {"a device of another make", difopLine(difop(DifopFields{0x0258, {}, {}, {}, {}, 2211, 0, 0x11})),
         "Cannot process incorrect sensor packets"},
        {"a short DIFOP packet", difopLine(difop(DifopFields{}, 1205)), "Wrong packet size"},
    };
    for (const Case& c : cases) {
        // Without this, a line logged by an earlier case could satisfy the check of a later one.
        log.clear();
        ClientRun run;
        runSensor(c.plan);
        EXPECT_TRUE(run.waitForEnd()) << c.name;
        EXPECT_TRUE(run.failure.empty()) << c.name << ": " << run.failure;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
}

// Here the end is a failure: the system's error text must come out of run as an exception, unlike
// the 1205-byte packet above, which ends the session quietly.
TEST(UdpHDLidarClientTest, ALongerDatagramThanTheShrunkBufferFailsTheReceive) {
    ClientRun run;
    runSensor(difopLine(difop(DifopFields{}, 1300)) + difopLine(difop(DifopFields{}, 1300)));
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_NE(run.failure.find("Message too long"), std::string::npos) << run.failure;
}

TEST(UdpHDLidarClientTest, WithoutDataTheRunEndsWithTheConnectTimeOutText) {
    struct Case {
        std::int64_t timeout;
        std::string text;
    };
    // The timeout is given in milliseconds and reported in seconds, so 300 must read as 0.3. Both
    // values are far below the 10 s limit of waitForEnd.
    for (const Case& c : {Case{300, "Connection (hd:127.0.0.1) timed out after receiving no data for 0.3 seconds"},
                          Case{1500, "Connection (hd:127.0.0.1) timed out after receiving no data for 1.5 seconds"}}) {
        ClientRun run(clientParams(c.timeout));
        ASSERT_TRUE(run.waitForEnd());
        EXPECT_EQ(run.failure, c.text);
    }
}

// Follows a configuration from request to written packet. The request waits until a DIFOP packet
// arrives; the answer sent back to that packet's source is the same packet with only the requested
// fields changed.
TEST(UdpHDLidarClientTest, AConfigurationIsWrittenToTheSensorWithTheNextDifopPacket) {
    ClientRun run;
    std::vector<std::pair<bool, std::string>> outcomes;
    std::mutex outcomeMutex;
    auto record = [&](bool ok, std::string text) {
        std::lock_guard<std::mutex> lock(outcomeMutex);
        outcomes.emplace_back(ok, text);
    };
    IO_Client::ConfigMap request = {{"motorSpeed", std::string("20")},
                                    {"new_host", std::string("192.168.1.50")},
                                    {"mask", std::string("255.255.0.0")}};
    ASSERT_TRUE(run.client.configureSensor(std::move(request), record, true));
    IO_Client::ConfigMap second = {{"motorSpeed", std::string("5")}};
    // Refused because the first request is still waiting. Its callback is answered before the
    // first one's, which is why the failure is expected at index 0.
    EXPECT_FALSE(run.client.configureSensor(std::move(second), record, true));  // one waits already
    const std::vector<std::uint8_t> device = difop(DifopFields{});
    // The script sends the device packet and then waits up to 5 s on the same source port for the
    // packet written back, which it prints as hex.
    const std::vector<std::string> printed =
        runSensor(difopLine(device) + "expect 127.0.0.1 " + std::to_string(DIFOP_SOURCE) + " 5\n");
    ASSERT_EQ(printed.size(), 1U);
    ASSERT_EQ(printed[0].substr(0, 4), "got ");
    const std::vector<std::uint8_t> written = unhex(printed[0].substr(4));
    ASSERT_EQ(written.size(), 1206U);
    std::vector<std::uint8_t> expected = device;
    // Replaces the first 14 bytes. The speed of 20 appears as 0x04B0 = 1200, which is 20 * 60 with
    // the high byte first, and the new host address follows it.
    const std::vector<std::uint8_t> changes = {0xAA, 0x00, 0xFF, 0x11, 0x22, 0x22, 0xAA,
                                               0xAA, 0x04, 0xB0, 192,  168,  1,    50};
    std::copy(changes.begin(), changes.end(), expected.begin());
    expected[36] = 255;
    expected[37] = 255;
    expected[38] = 0;
    expected[39] = 0;
    EXPECT_EQ(written, expected);
    // Polls for up to 5 s, since the success callback can come after the script has its packet.
    // The lock is released before each sleep so that the callback can get in.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(outcomeMutex);
            if (outcomes.size() == 2) {
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    run.finish();
    ASSERT_EQ(outcomes.size(), 2U);
    EXPECT_EQ(outcomes[0],
              std::make_pair(false, std::string("Async usage prevented due to previous configuration scheduled")));
    EXPECT_EQ(outcomes[1], std::make_pair(true, std::string("Write success")));
}

// Separates two kinds of refusal. Unknown keys and empty requests are turned down at once, while a
// bad value is accepted for scheduling and refused only when the next DIFOP packet arrives. In
// both kinds the callback is told once and nothing is written to the sensor.
TEST(UdpHDLidarClientTest, RefusedConfigurations) {
    struct Case {
        const char* name;
        IO_Client::ConfigMap request;
        bool scheduled;
        std::string answer;  // the callback's text, at once or after the next DIFOP packet
    };
    const std::vector<Case> cases = {
        {"a key it does not take",
         {{"motorSpeed", std::string("10")}, {"colour", std::string("red")}},
         false,
         "Cannot process parameters"},
        {"an empty request", {}, false, "Cannot process parameters"},
        {"motor speed 15", {{"motorSpeed", std::string("15")}}, true, "motorSpeed: incorrect input"},
        {"a mask with a hole", {{"mask", std::string("255.0.255.0")}}, true, "mask: 255.0.255.0 is unapplicable"},
        {"a target that is the host",
         {{"target", std::string("127.0.0.1")}},
         true,
         "target: 127.0.0.1 equals own IP 127.0.0.1"},
        {"a host name",
         {{"new_host", std::string("sensor.local")}},
         true,
         "new_host: sensor.local is invalid but expected IP.v4 format"},
        {"a loopback host", {{"new_host", std::string("127.0.0.9")}}, true, "new_host: 127.0.0.9 is unapplicable"},
        {"an unchecked value of the wrong type", {{"motorSpeed", std::string("10")}}, true, ""},
    };
    for (const Case& c : cases) {
        ClientRun run;
        std::vector<std::pair<bool, std::string>> outcomes;
        std::mutex outcomeMutex;
        auto record = [&](bool ok, std::string text) {
            std::lock_guard<std::mutex> lock(outcomeMutex);
            outcomes.emplace_back(ok, text);
        };
        // An empty answer marks the case that passes false as the last argument of
        // configureSensor. Its failure is expected, but the text is left open.
        const bool unchecked = c.answer.empty();
        IO_Client::ConfigMap request = c.request;
        EXPECT_EQ(run.client.configureSensor(std::move(request), record, !unchecked), c.scheduled) << c.name;
        // Sent for the immediate refusals too, to show that they leave nothing behind that the
        // next packet would write. The script prints none when nothing comes back within 0.3 s.
        const std::vector<std::string> printed =
            runSensor(difopLine(difop(DifopFields{})) + "expect 127.0.0.1 " + std::to_string(DIFOP_SOURCE) + " 0.3\n");
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> lock(outcomeMutex);
                if (!outcomes.empty()) {
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        run.finish();
        EXPECT_EQ(printed, std::vector<std::string>{"none"}) << c.name << ": nothing is written";
        // Exactly one answer: a request refused at once must not be answered again when the packet
        // arrives.
        ASSERT_EQ(outcomes.size(), 1U) << c.name;
        EXPECT_FALSE(outcomes[0].first) << c.name;
        if (!unchecked) {
            EXPECT_EQ(outcomes[0].second, c.answer) << c.name;
        }
    }
}

TEST(UdpHDLidarClientTest, ConfigurationRequestsOutsideARunOrOfBadValues) {
    UdpHDLidarClient client(clientParams());
    std::vector<std::string> answers;
    auto record = [&](bool, std::string text) { answers.push_back(text); };
    // Without a run there is no packet to wait for, so the request is answered at once instead of
    // being kept.
    EXPECT_FALSE(client.configureSensor({{"motorSpeed", std::string("10")}}, record, true));
    EXPECT_EQ(answers, std::vector<std::string>{"not running"});

    ClientRun run;  // no sensor: the request only waits
    // A value of the wrong type, a text without a number and a number too large for an int each
    // throw out of configureSensor itself.
    EXPECT_THROW(run.client.configureSensor({{"new_host", true}}, record, true), std::bad_variant_access);
    EXPECT_THROW(run.client.configureSensor({{"motorSpeed", std::string("fast")}}, record, true),
                 std::invalid_argument);
    EXPECT_THROW(run.client.configureSensor({{"motorSpeed", std::string("99999999999")}}, record, true),
                 std::out_of_range);
    // Leading blanks and trailing text are accepted around the number. That this request is
    // scheduled also shows that the throwing ones left none waiting.
    EXPECT_TRUE(run.client.configureSensor({{"motorSpeed", std::string(" 20 Hz")}}, record, true));
    EXPECT_EQ(answers.size(), 1U);  // the failures above told nobody, and left the lock free
}

// Packets flow and configuration requests arrive from two threads while three threads stop the run
// at once: the run ends without failure and every stop returns.
TEST(UdpHDLidarClientTest, StopFromSeveralThreadsWhileConfigurationsArriveAndPacketsFlow) {
    // Declared before the run, so that both outlive the client whose callbacks and packets use
    // them.
    std::atomic<int> answered{0};
    std::atomic<bool> sending{true};
    ClientRun run;
    std::thread sender([&] {
        boost::asio::io_context io;
        const auto loopback = boost::asio::ip::make_address("127.0.0.1");
        // Port 0 lets the system pick a free source port. Both packet kinds leave from this one
        // socket, so the client sees a single source.
        boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::endpoint(loopback, 0));
        const std::vector<std::uint8_t> device = difop(DifopFields{});
        for (std::int32_t i = 0; sending; ++i) {
            MsopFields fields;
            fields.blockAzimuth = rising(100, 20);
            // Moves each packet on by a microsecond, so no two carry the same time.
            fields.subsecond = i * 1000;
            const std::vector<std::uint8_t> data = msop(fields);
            // Sends go on after the client has closed its ports, so errors are expected and do not
            // end the thread.
            boost::system::error_code ignored;
            socket.send_to(boost::asio::buffer(data), boost::asio::ip::udp::endpoint(loopback, 2368), 0, ignored);
            // One DIFOP packet for every ten MSOP packets, beginning with the first round; these
            // admit the sensor and set off waiting configurations.
            if (i % 10 == 0) {
                socket.send_to(boost::asio::buffer(device), boost::asio::ip::udp::endpoint(loopback, 2369), 0, ignored);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> configurers;
    for (int k = 0; k < 2; ++k) {
        configurers.emplace_back([&] {
            for (int j = 0; j < 40; ++j) {
                IO_Client::ConfigMap request = {{"motorSpeed", std::string("10")}};
                // The result is ignored on purpose: with two threads asking, a request may be
                // scheduled, refused because another waits, or refused because the run is over.
                run.client.configureSensor(
                    std::move(request), [&answered](bool, std::string) { ++answered; }, true);
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    // Makes sure that the client is really delivering before it is stopped.
    ASSERT_TRUE(run.waitForPackets(20));
    std::vector<std::thread> stoppers;
    for (int k = 0; k < 3; ++k) {
        stoppers.emplace_back([&] { run.client.stop(); });
    }
    for (std::thread& stopper : stoppers) {
        stopper.join();
    }
    EXPECT_TRUE(run.waitForEnd());
    for (std::thread& configurer : configurers) {
        configurer.join();
    }
    // Cleared only after the run has ended and the configuring threads are joined, so packets keep
    // arriving throughout the stop.
    sending = false;
    sender.join();
    run.finish();
    EXPECT_EQ(run.failure, "");
    // Only some answer is required, since how many requests are answered depends on the timing of
    // the threads.
    EXPECT_GT(answered.load(), 0);
}

}  // namespace
}  // namespace client
}  // namespace varnello
