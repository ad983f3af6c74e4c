#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include <unistd.h>

#include <logging_manager/testing/LogCapture.h>
#include <sim/Scene.h>
#include <sim/UdpHdSimulator.h>
#include <udp_hd/UdpHDLidarClient.h>
#include <udp_hd/UdpHdFormat.h>
#include <udp_hd/UdpHdPacketParser.h>

#include "ClientRun.h"
#include "testing/PortLockEnvironment.h"
#include <varnello_client/IO_Client.h>
#include <varnello_client/IO_Sensor_Client_Plugin.h>

namespace varnello {
namespace sim {
namespace {

using namespace std::chrono_literals;
using Cloud = client::UdpHdPacketParser::Cloud;

// The driver's client binds the protocol's fixed ports: held machine-wide while the tests run.
const auto* const UDP_HD_PORT_LOCKS = ::testing::AddGlobalTestEnvironment(
    new varnello::test_support::PortLockEnvironment({client::udp_hd::MSOP_PORT, client::udp_hd::DIFOP_PORT}));

/// The distance of a world point to the nearest surface of the scene at time t.
float surfaceDistance(const Scene& scene, double t, float x, float y, float z) {
    const float half = scene.settings().yardHalfSize;
    float best = std::fabs(z);
    best = std::min({best, std::fabs(std::fabs(x) - half), std::fabs(std::fabs(y) - half)});
    for (const ObjectPosition& o : scene.objectsAt(t)) {
        const float rx = x - o.x;
        const float ry = y - o.y;
        const float bx = rx * std::cos(o.yaw) + ry * std::sin(o.yaw);
        const float by = -rx * std::sin(o.yaw) + ry * std::cos(o.yaw);
        const float q[3] = {std::fabs(bx) - o.length / 2, std::fabs(by) - o.width / 2,
                            std::fabs(z - o.height / 2) - o.height / 2};
        const float outside = std::sqrt(std::pow(std::max(q[0], 0.0F), 2.0F) + std::pow(std::max(q[1], 0.0F), 2.0F) +
                                        std::pow(std::max(q[2], 0.0F), 2.0F));
        const float inside = std::min(std::max({q[0], q[1], q[2]}), 0.0F);
        best = std::min(best, std::fabs(outside + inside));
    }
    return best;
}

std::vector<Cloud> parse(const std::vector<UdpHdTimedPacket>& packets) {
    client::IO_Sensor_Client_Params params;
    params.name = "sim";
    client::UdpHdPacketParser parser(params, nullptr, [] { return std::int64_t{0}; });
    std::vector<Cloud> clouds;
    for (const UdpHdTimedPacket& packet : packets) {
        if (auto cloud = parser.convertPacket(std::make_shared<const std::vector<std::uint8_t>>(packet.bytes))) {
            clouds.push_back(std::move(*cloud));
        }
    }
    return clouds;
}

TEST(UdpHdSimulatorTest, ParsedPointsLieOnTheScenesSurfaces) {
    struct Case {
        const char* name;
        std::uint8_t model;
        bool dual;
        std::size_t columns;
    };
    for (const Case& c : {Case{"HD, single return", 71, false, 1800}, Case{"Dome, single return", 90, false, 1800},
                          Case{"Dome v2, dual return", 93, true, 3600}}) {
        UdpHdScanSettings settings;
        settings.modelCode = c.model;
        settings.dualReturn = c.dual;
        settings.pose = ScannerPose{3.0F, -2.0F, 2.5F, 0.4F};
        const Scene scene(SceneSettings{});
        const UdpHdPacketMaker maker(settings);
        std::vector<UdpHdTimedPacket> packets = maker.revolution(scene, 0.5, 1'700'000'000'000'000'000);
        const std::vector<UdpHdTimedPacket> next = maker.revolution(scene, 0.6, 1'700'000'000'100'000'000);
        packets.push_back(next.front());
        EXPECT_EQ(packets[1].timeNs - packets[0].timeNs, 100'000'000 / static_cast<std::int64_t>(packets.size() - 1))
            << c.name;
        const std::vector<Cloud> clouds = parse(packets);
        ASSERT_EQ(clouds.size(), 1U) << c.name;
        const Cloud& cloud = clouds.front();
        ASSERT_EQ(cloud.size(), 32 * c.columns) << c.name;
        std::size_t valid = 0;
        float worst = 0.0F;
        for (std::size_t i = 0; i < cloud.size(); ++i) {
            const modules::SensorCart& p = cloud.getSlice<modules::SensorCart>()[i];
            if (p.isInvalid()) {
                continue;
            }
            ++valid;
            const float yaw = settings.pose.yaw;
            const float x = settings.pose.x + p.x * std::cos(yaw) - p.y * std::sin(yaw);
            const float y = settings.pose.y + p.x * std::sin(yaw) + p.y * std::cos(yaw);
            worst = std::max(worst, surfaceDistance(scene, 0.5, x, y, settings.pose.z + p.z));
        }
        EXPECT_GT(valid, cloud.size() / 2) << c.name;
        EXPECT_LT(worst, 0.01F) << c.name;
    }
}

client::IO_Sensor_Client_Plugin& plugin() {
    client::IO_Sensor_Client_Plugin* found = client::IO_Client::ioClientClassFactory("UDP_HD");
    if (found == nullptr) {
        throw std::runtime_error("the UDP HD plug-in was not found");
    }
    return *found;
}

// The sensor management's road: the client made by the plug-in, against the simulator.
TEST(UdpHdSimulatorTest, ThePlugInsClientReceivesTheSimulatedSensor) {
    UdpHdSensorSettings settings;
    UdpHdSensorSimulator simulator(settings);
    client::IO_Sensor_Client_Params params;
    params.host = "127.0.0.1";
    params.name = "sim";
    params.port = 2368;
    params.queueLimit = 100;
    params.connectTimeout = 5000;
    std::shared_ptr<client::IO_Client> client = plugin().createClient(params);
    ASSERT_TRUE(client);
    EXPECT_NE(client, plugin().createClient(params));
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t packets = 0;
    const ytl::Connection connection = client->connect([&](const client::Packet&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++packets;
        arrived.notify_all();
    });
    std::string failure;
    std::thread run([&] {
        try {
            client->run();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    simulator.start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, 10s, [&] { return packets >= 300; }));
    }
    client->stop();
    run.join();
    simulator.stop();
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(client->properties()["mac"], "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(client->properties()["model"], "Dovrin HD");
}

// ---- the simulator's fault modes against the driver's client ----

using udp_hd_test::ClientRun;

/// The client of the sensor at host, with room for every packet of a test in its queue.
client::IO_Sensor_Client_Params deepQueue(const std::string& host = "127.0.0.1") {
    client::IO_Sensor_Client_Params params = udp_hd_test::clientParams(10000, host);
    params.queueLimit = 10000;
    return params;
}

/// Runs the simulator with a fault until it sent 900 MSOP packets (six revolutions), or the client
/// ended; returns the packets sent.
std::uint64_t streamWithFault(UdpHdFault fault, ClientRun& run) {
    UdpHdSensorSettings settings;
    settings.fault = fault;
    UdpHdSensorSimulator simulator(settings);
    simulator.start();
    for (int i = 0; i < 1000 && simulator.msopSent() < 900; ++i) {
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            if (run.ended) {
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    simulator.stop();
    std::this_thread::sleep_for(100ms);  // the last packets reach the client
    return simulator.msopSent();
}

/// How many datagrams for this process's UDP sockets on the port the kernel dropped because a
/// receive buffer was full (the drops of /proc/net/udp, for the sockets among this process's file
/// descriptors). A sender that is late sends a revolution in a burst, and a slow reader (a
/// sanitized build) then loses some of it on loopback.
std::uint64_t droppedByTheKernel(std::uint16_t port) {
    std::set<std::string> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    std::uint64_t dropped = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, references, pointer;
        std::uint64_t drops = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode >>
            references >> pointer >> drops;
        const std::size_t colon = local.find(':');
        if (fields && colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
            inodes.count(inode) != 0) {
            dropped += drops;
        }
    }
    return dropped;
}

bool strictlyRising(const std::vector<std::int64_t>& times) {
    return std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) == times.end();
}

/// How packet times keep to their grid: whether every time follows the one before by a whole
/// number of packet spacings (a lost packet leaves a gap, but no time steps back or off the grid at
/// a revolution's boundary), and the longest run of times one spacing apart.
struct GridRun {
    bool onTheGrid = true;
    std::size_t longestRun = 0;
};

GridRun gridOf(const std::vector<std::int64_t>& times, std::int64_t spacing) {
    GridRun grid;
    std::size_t run = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::int64_t step = i == 0 ? spacing : times[i] - times[i - 1];
        grid.onTheGrid = grid.onTheGrid && step > 0 && step % spacing == 0;
        run = step == spacing ? run + 1 : 1;
        grid.longestRun = std::max(grid.longestRun, run);
    }
    return grid;
}

// Faults the client weathers: whatever the order, gaps or duplicates of the packets, it delivers
// packet times that only rise. Shuffles across the window's edges and the packets after a gap in a
// window are dropped, so fewer arrive than were sent. Without a fault each revolution continues the
// last one's times, so the reorder window drops nothing at the boundaries: the times stay on one
// grid across them, and, unless loopback lost packets, every packet between the first and the last
// delivered arrives. How many the kernel drops depends on the speed of the build (a sanitized
// client reads a late revolution's burst too slowly): the least shares count the packets the
// socket took.
TEST(UdpHdSimulatorTest, TheClientDeliversRisingPacketTimesWhateverTheOrderOrGaps) {
    struct Case {
        const char* name;
        UdpHdFault fault;
        double leastShare;  // of the packets the socket took, delivered at least
        double mostShare;   // of the packets sent, delivered at most
        bool whole;         // the times keep to one grid, and none is missing but loopback's losses
    };
    const std::vector<Case> cases = {
        {"none", UdpHdFault::None, 0.0, 1.0, true},
        {"shuffle", UdpHdFault::Shuffle, 0.25, 1.0, false},
        {"duplicate times", UdpHdFault::DuplicateTimes, 0.5, 1.0, false},
        {"gaps", UdpHdFault::Gaps, 0.1, 0.8, false},
    };
    const UdpHdPacketMaker maker{UdpHdScanSettings{}};
    const std::int64_t spacing = maker.packetSpacingNs();
    const std::size_t revolution = maker.packetsPerTurn();
    for (const Case& c : cases) {
        ClientRun run(deepQueue());
        const std::uint64_t sent = streamWithFault(c.fault, run);
        const std::uint64_t dropped = droppedByTheKernel(client::udp_hd::MSOP_PORT);
        run.finish();
        EXPECT_TRUE(run.failure.empty()) << c.name << ": " << run.failure;
        EXPECT_GE(sent, 900U) << c.name;
        ASSERT_LE(dropped, sent) << c.name;
        EXPECT_TRUE(strictlyRising(run.times)) << c.name;
        const std::string counts = std::to_string(run.times.size()) + " of " + std::to_string(sent) + " sent, " +
                                   std::to_string(dropped) + " dropped by the kernel";
        // A drop takes at most one of the packets counted as sent (a duplicate's copy is not).
        const double taken = static_cast<double>(std::max<std::uint64_t>(sent - dropped, 1));
        const auto delivered = static_cast<double>(run.times.size());
        EXPECT_GE(delivered / taken, c.leastShare) << c.name << ": " << counts;
        EXPECT_LE(delivered / static_cast<double>(sent), c.mostShare) << c.name << ": " << counts;
        EXPECT_EQ(run.client.foreignPackets(), 0U) << c.name;
        if (c.whole) {
            const GridRun grid = gridOf(run.times, spacing);
            EXPECT_TRUE(grid.onTheGrid) << c.name;
            if (dropped == 0) {
                // One unbroken run of times, of two revolutions at least: whole revolutions and
                // their boundaries.
                EXPECT_EQ(grid.longestRun, run.times.size()) << c.name << ": " << counts;
                EXPECT_GE(grid.longestRun, 2 * revolution) << c.name << ": " << counts;
            }
        }
    }
}

// Faults that end the session: the run returns by itself, without an exception, and says why.
TEST(UdpHdSimulatorTest, FaultsThatEndTheClientsSession) {
    LogCapture& log = LogCapture::instance();
    struct Case {
        const char* name;
        UdpHdFault fault;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"bad flags", UdpHdFault::BadFlags, "Packet block structure mismatch"},
        {"unknown model", UdpHdFault::UnknownModel, "Lidar type Unknown. Shutting down..."},
        {"second source", UdpHdFault::SecondSource,
         "Sensors MISCONFIGURED 127.0.0.1 and 127.0.0.2 act as same source!"},
    };
    for (const Case& c : cases) {
        log.clear();
        ClientRun run(deepQueue());
        streamWithFault(c.fault, run);
        EXPECT_TRUE(run.waitForEnd()) << c.name;
        EXPECT_TRUE(run.failure.empty()) << c.name << ": " << run.failure;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
}

// ---- multicast, in a network namespace of its own ----

bool inMulticastNamespace() { return std::getenv("UDP_HD_SIM_MULTICAST_NETNS") != nullptr; }
bool inNamespace();

/// Runs this test program's tests of the filter again in a network namespace of its own, with its
/// loopback up and the setup commands run, and the variable set that tells those tests they are
/// inside; skips (saying what is not tested) where namespaces are refused.
void runInNamespace(const std::string& setup, const std::string& variable, const std::string& filter,
                    const std::string& what) {
    if (inNamespace() || inMulticastNamespace()) {
        GTEST_SKIP() << "already inside";
    }
    if (std::system("unshare -rn true > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "network namespaces are refused here (unshare -rn failed): " << what << " is not tested";
    }
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = "unshare -rn sh -c 'ip link set lo up && " + setup + " && " + variable + "=1 exec \"" +
                                std::string(self) + "\" --gtest_filter=" + filter + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Two sensors on one host, each sending to a group of its own on the same ports: each client joins
// its sensor's group and hears only that sensor (a socket that joined no group of the other sensor
// receives none of its packets, although both sockets share the ports).
TEST(UdpHdMulticastInNamespace, EachClientHearsOnlyItsGroup) {
    if (!inMulticastNamespace()) {
        GTEST_SKIP() << "runs in the namespace of UdpHdMulticastTest.RunsInANetworkNamespace";
    }
    std::vector<std::unique_ptr<UdpHdSensorSimulator>> sensors;
    const std::vector<std::pair<std::string, std::string>> pairs = {{"127.0.0.1", "239.1.1.1"},
                                                                    {"127.0.0.2", "239.1.1.2"}};
    std::vector<std::unique_ptr<ClientRun>> runs;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        runs.push_back(std::make_unique<ClientRun>(deepQueue(pairs[i].first), nullptr, false,
                                                   std::map<std::string, std::string>{{"group_ip", pairs[i].second}}));
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        UdpHdSensorSettings settings;
        settings.source = pairs[i].first;
        settings.target = pairs[i].second;
        settings.device.mac[5] = static_cast<std::uint8_t>(0x10 + i);
        sensors.push_back(std::make_unique<UdpHdSensorSimulator>(settings));
        sensors.back()->start();
    }
    for (auto& run : runs) {
        EXPECT_TRUE(run->waitForPackets(300)) << run->failure;
    }
    for (auto& sensor : sensors) {
        sensor->stop();
    }
    const std::vector<std::string> macs = {"00:1A:2B:3C:4D:10", "00:1A:2B:3C:4D:11"};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i]->finish();
        EXPECT_TRUE(runs[i]->failure.empty()) << pairs[i].second << ": " << runs[i]->failure;
        EXPECT_EQ(runs[i]->client.properties()["mac"], macs[i]) << pairs[i].second;
        EXPECT_EQ(runs[i]->client.foreignPackets(), 0U) << pairs[i].second;
        EXPECT_TRUE(strictlyRising(runs[i]->times)) << pairs[i].second;
    }
}

TEST(UdpHdMulticastTest, RunsInANetworkNamespace) {
    runInNamespace("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo", "UDP_HD_SIM_MULTICAST_NETNS",
                   "UdpHdMulticastInNamespace.*", "multicast");
}

// ---- discovery, in a network namespace of its own ----

bool inNamespace() { return std::getenv("UDP_HD_SIM_NETNS") != nullptr; }

std::optional<client::Discovery::Found> discover() {
    std::shared_ptr<client::Discovery> discovery = plugin().createDiscovery(2500, {});
    return discovery->run();
}

UdpHdSensorSettings answering(const std::string& source, std::uint8_t lastMacByte) {
    UdpHdSensorSettings settings;
    settings.source = source;
    settings.stream = false;
    settings.answerDiscovery = true;
    settings.device.mac[5] = lastMacByte;
    settings.device.makerMark = false;  // the discovery admits any make
    return settings;
}

TEST(UdpHdDiscoveryInNamespace, OneSensorIsFound) {
    if (!inNamespace()) {
        GTEST_SKIP() << "runs in the namespace of UdpHdDiscoveryTest.RunsInANetworkNamespace";
    }
    UdpHdSensorSimulator sensor(answering("127.0.0.1", 0x5E));
    sensor.start();
    const auto found = discover();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1U);
    const std::map<std::string, std::string>& properties = found->begin()->second;
    EXPECT_EQ(found->begin()->first, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(properties.at("own_host_ip"), "192.168.1.200");
    EXPECT_EQ(properties.at("target"), "192.168.1.102");
    EXPECT_EQ(properties.at("mask"), "255.255.255.0");
    EXPECT_EQ(properties.at("frame_rate"), "10");
    EXPECT_EQ(properties.at("allow_3rd_party"), "true");
    EXPECT_GE(sensor.discoveryAnswers(), 1U);
}

TEST(UdpHdDiscoveryInNamespace, NoSensorGivesAnEmptyMap) {
    if (!inNamespace()) {
        GTEST_SKIP() << "runs in the namespace of UdpHdDiscoveryTest.RunsInANetworkNamespace";
    }
    const auto started = std::chrono::steady_clock::now();
    const auto found = discover();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    // The answers are awaited the whole 2.5 s (a steady timer never ends early).
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
}

TEST(UdpHdDiscoveryInNamespace, ASecondSensorEndsTheSession) {
    if (!inNamespace()) {
        GTEST_SKIP() << "runs in the namespace of UdpHdDiscoveryTest.RunsInANetworkNamespace";
    }
    UdpHdSensorSimulator first(answering("127.0.0.1", 0x01));
    UdpHdSensorSimulator second(answering("127.0.0.2", 0x02));
    first.start();
    second.start();
    const auto started = std::chrono::steady_clock::now();
    const auto found = discover();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1U);  // the second answer ends the session before it is decoded
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(UdpHdDiscoveryTest, RunsInANetworkNamespace) {
    runInNamespace("ip route add 255.255.255.255/32 dev lo", "UDP_HD_SIM_NETNS", "UdpHdDiscoveryInNamespace.*",
                   "the discovery");
}

}  // namespace
}  // namespace sim
}  // namespace varnello
