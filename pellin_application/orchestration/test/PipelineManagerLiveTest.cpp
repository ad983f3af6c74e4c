// The pipeline manager in live mode against the loopback sensor simulator: the input's relays fire
// once per event after several builds, also after a rebuild that keeps the input (connection
// change, spun up); the sensor's SNMP health, served by snmpd at the simulator's address, reaches
// the health relay and the cache; the masking of the simulator's clouds reaches the cache; the
// manager's SNMP hosts leave the poller with it.

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <message_board/CyberSecurityContract.h>
#include <sim/TcpSensorSimulator.h>
#include <sim/UdpHdSimulator.h>
#include <snmp/SNMPHostRawData.h>
#include <snmp/SNMPManager.h>

#include "K7AgentConfig.h"
#include "PipelineManagerTestSupport.h"
#include "SimulatedSensor.h"
#include "SnmpdAgent.h"
#include "testing/Loopback.h"
#include "testing/PortLockEnvironment.h"

namespace varnello {
namespace pipeline_manager_test {
namespace {

// The TCP simulator's address, of this process's own: its device query port is the fixed 7780 (the
// LiDAR manager always asks it), its data port one the system chose.
const std::string HOST = test_support::processLoopbackAddress();

// The UDP HD ports are the protocol's fixed ones on 127.0.0.1: held machine-wide while the tests run.
const auto* const UDP_HD_PORT_LOCKS =
    ::testing::AddGlobalTestEnvironment(new test_support::PortLockEnvironment({2368, 2369}));

/// The simulated LiDAR, on a data port of the system's choice.
sim::SimSensorSettings smallSensor() { return simulatedSensor(HOST, 8, -14.0, 4.0, 64); }

/// The settings of the one simulated LiDAR at its data port; `extra` goes in below the root.
std::string liveSettings(const TempFolder& folder, unsigned short port, const std::string& extra = "") {
    return folder.write("settings.xml", std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Settings><Sensors>"
                                                    "<Lidar><name>Live</name><host>") +
                                            HOST + "</host><port>" + std::to_string(port) +
                                            "</port></Lidar></Sensors><Transforms><Transform>"
                                            "<fromFrameName>Live</fromFrameName><toFrameName>world</toFrameName>"
                                            "<Position><x>0</x><y>0</y><z>2</z></Position>"
                                            "<orientationMethod>EulerYPR</orientationMethod><EulerYPR><yaw>0</yaw>"
                                            "<pitch>0</pitch><roll>0</roll><units>radians</units></EulerYPR>"
                                            "</Transform></Transforms>" +
                                            extra + "</Settings>");
}

const char* const COMMUNITY = "<SNMP><community>live-c0mm</community></SNMP>";

/// snmpd at the simulator's address, answering the health identifiers of a K7 at 41 degrees.
std::string sensorAgent() { return orchestration_test::k7AgentConfig(HOST, "live-c0mm", "127.0.0.0/8", "41"); }

/// The newest answer of the simulated LiDAR's agent that reached the manager's health relay. The
/// relay also carries bare records made by connection and masking changes: those are not counted.
struct HealthRelay {
    std::mutex mutex;
    PipelineManager::SNMPRecord newest;
    int count = 0;

    void note(const PipelineManager::SNMPRecord& record) {
        if (!record || record->sensorIp != HOST || !dynamic_cast<const snmp::SNMPHostRawData_K7*>(record.get())) {
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        newest = record;
        ++count;
    }
    int seen() {
        const std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

std::size_t pollerHosts() {
    SNMPManager* poller = SNMPManager::instancePtr();
    return poller == nullptr ? 0U : poller->hostCount();
}

struct Events {
    std::mutex mutex;
    std::map<std::string, int> connected;  // per host, connects
    std::atomic<int> spunUp{0};
};

TEST(PipelineManagerLiveTest, InputRelaysFireOncePerEventAfterSeveralBuildsAndARebuild) {
    messaging::CyberSecurityContract::instance().updateSecureMode(0);
    TempFolder folder;
    sim::TcpSensorSimulator sensor(smallSensor());
    sensor.start();
    const std::string settings = liveSettings(folder, sensor.dataPort());

    PipelineManager manager(std::make_shared<SettingsManager>());
    Events events;
    manager.connectSensorConnectionChange([&](const std::string& host, bool connected) {
        const std::lock_guard<std::mutex> lock(events.mutex);
        events.connected[host] += connected ? 1 : 0;
    });
    manager.connectSensorSpunUp([&](const std::string&) { ++events.spunUp; });
    for (int build = 0; build < 2; ++build) {
        ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings, true)) << manager.getLastError();
    }
    ASSERT_TRUE(manager.resetTrackable(true)) << manager.getLastError();  // keeps the input and its relays
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();
    EXPECT_TRUE(waitFor([&] { return events.spunUp.load() >= 1; }));
    EXPECT_TRUE(waitFor([&] {
        const std::lock_guard<std::mutex> lock(events.mutex);
        return events.connected[HOST] >= 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        const std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.connected[HOST], 1);
    }
    EXPECT_EQ(events.spunUp.load(), 1);
    EXPECT_TRUE(manager.getRulesEnabled());
    EXPECT_TRUE(manager.getPTZEnabled()) << "a live build has a PTZ processor, switched on";
    EXPECT_FALSE(manager.getWeatherAlertEnabled());
    EXPECT_EQ(manager.getSensorNames(PipelineManager::SensorType::Lidar), std::vector<std::string>{"Live"});
    EXPECT_TRUE(manager.stop(true));
    sensor.stop();
}

// The simulator serves no SNMP: the health of a K7 comes from its agent, here snmpd at the
// simulator's address (the poller asks the default port of the SNMP library's configuration).
class PipelineManagerLiveSNMPTest : public ::testing::Test {
protected:
    void SetUp() override {
        messaging::CyberSecurityContract::instance().updateSecureMode(0);
        ASSERT_TRUE(agent.start(folder.path() / "agent", sensorAgent())) << agent.log();
    }

    /// Whether an answer of the agent is in the manager's cache within 30 s.
    bool answered(PipelineManager& manager) {
        return waitFor(
            [&] { return dynamic_cast<const snmp::SNMPHostRawData_K7*>(manager.getSNMPCache(HOST).get()) != nullptr; },
            std::chrono::seconds(30));
    }

    TempFolder folder;
    snmp_test::SnmpdAgent agent;
    sim::TcpSensorSimulator sensor{smallSensor()};  // started by the tests that stream
};

TEST_F(PipelineManagerLiveSNMPTest, TheStreamingSensorsHealthReachesTheRelayAndTheCache) {
    sensor.start();
    const std::string settings = liveSettings(folder, sensor.dataPort(), COMMUNITY);
    HealthRelay relay;
    {
        PipelineManager manager(std::make_shared<SettingsManager>());
        const ytl::Connection health =
            manager.connectSNMPSensorHealthUpdate([&relay](PipelineManager::SNMPRecord r) { relay.note(r); });
        ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings, true)) << manager.getLastError();
        ASSERT_TRUE(manager.start(true)) << manager.getLastError();
        ASSERT_TRUE(waitFor([&] { return relay.seen() >= 1; }, std::chrono::seconds(30))) << agent.log();
        EXPECT_EQ(pollerHosts(), 1U);
        const PipelineManager::SNMPRecord cached = manager.getSNMPCache(HOST);
        EXPECT_TRUE(manager.stop(true));
        EXPECT_NE(dynamic_cast<const snmp::SNMPHostRawData_K7*>(cached.get()), nullptr);
        const std::lock_guard<std::mutex> lock(relay.mutex);
        const auto& k7 = dynamic_cast<const snmp::SNMPHostRawData_K7&>(*relay.newest);
        EXPECT_EQ(k7.sensorName, "Live");
        EXPECT_EQ(k7.sensorHost, std::to_string(sensor.dataPort()));
        EXPECT_EQ(k7.temperature, 41.0);
        EXPECT_EQ(k7.frameRate, 10.0);
        EXPECT_TRUE(k7.connected);
    }
    sensor.stop();
}

// Stop and the manager's end take its hosts off the process-wide poller, whose answers would
// otherwise reach a stopped or destroyed manager; a later build that keeps the input polls again.
TEST_F(PipelineManagerLiveSNMPTest, StopAndTheManagersEndTakeItsHostsOffThePollerAndARebuildPollsAgain) {
    // No sensor listens: the poller asks the agent all the same.
    const std::string settings = liveSettings(folder, 1, COMMUNITY);
    {
        PipelineManager manager(std::make_shared<SettingsManager>());
        ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings, true)) << manager.getLastError();
        ASSERT_TRUE(answered(manager)) << agent.log();
        EXPECT_EQ(pollerHosts(), 1U);
        EXPECT_TRUE(manager.stop(true));
        EXPECT_EQ(pollerHosts(), 0U);
        ASSERT_TRUE(manager.resetTrackable(true)) << manager.getLastError();  // keeps the input
        EXPECT_EQ(pollerHosts(), 1U);
        EXPECT_TRUE(answered(manager)) << agent.log();
    }
    EXPECT_EQ(pollerHosts(), 0U);
    ASSERT_NE(SNMPManager::instancePtr(), nullptr);
    EXPECT_FALSE(SNMPManager::instancePtr()->isRunning());
}

// The simulator's beams above its walls return nothing: a threshold below that share marks the
// LiDAR masked, and the cache that the server reports from shows it; one above it never does.
TEST(PipelineManagerLiveTest, MaskingOfTheStreamedCloudsReachesTheCache) {
    struct Case {
        const char* name;
        const char* errorPercent;
        bool masked;
    };
    const Case cases[] = {
        {"most returns missing", "5", true},
        {"threshold above the missing share", "99", false},
    };
    messaging::CyberSecurityContract::instance().updateSecureMode(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        sim::TcpSensorSimulator sensor(smallSensor());
        sensor.start();
        const std::string settings = liveSettings(
            folder, sensor.dataPort(),
            std::string("<MaskingDetector><enabled>true</enabled><maskingErrorPercent>") + c.errorPercent +
                "</maskingErrorPercent><maskingLiftedPercent>2" + "</maskingLiftedPercent></MaskingDetector>");
        PipelineManager manager(std::make_shared<SettingsManager>());
        ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings, true)) << manager.getLastError();
        ASSERT_TRUE(manager.start(true)) << manager.getLastError();
        EXPECT_TRUE(manager.getMaskingEnabled());
        const auto masked = [&] {
            const PipelineManager::SNMPRecord record = manager.getSNMPCache(HOST);
            return record && record->maskingDetected.load();
        };
        if (c.masked) {
            EXPECT_TRUE(waitFor(masked));
        } else {
            // The connection change makes the record; clouds keep coming after it.
            EXPECT_TRUE(waitFor([&] { return manager.getSNMPCache(HOST) != nullptr && sensor.framesSent() >= 10; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_FALSE(masked());
        }
        EXPECT_TRUE(manager.stop(true));
        sensor.stop();
    }
}

// The other health relay, the sensors' own health lists, is fed only by a driver plug-in's client
// (the UDP HD one reports once a second); the TCP sensors report none, their health is SNMP's.
TEST(PipelineManagerLiveTest, AUdpHdSensorsOwnHealthReachesTheHealthListRelay) {
    messaging::CyberSecurityContract::instance().updateSecureMode(0);
    TempFolder folder;
    const std::string settings = folder.write(
        "settings.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Settings><Sensors><Lidar><name>Hd</name>"
                        "<driver>UDP_HD</driver><ip>127.0.0.1</ip></Lidar></Sensors><Transforms><Transform>"
                        "<fromFrameName>Hd</fromFrameName><toFrameName>world</toFrameName>"
                        "<Position><x>0</x><y>0</y><z>2</z></Position><orientationMethod>EulerYPR</orientationMethod>"
                        "<EulerYPR><yaw>0</yaw><pitch>0</pitch><roll>0</roll><units>radians</units></EulerYPR>"
                        "</Transform></Transforms></Settings>");
    sim::UdpHdSensorSimulator sensor{sim::UdpHdSensorSettings()};
    sensor.start();
    std::atomic<int> lists{0};
    {
        PipelineManager manager(std::make_shared<SettingsManager>());
        const ytl::Connection health =
            manager.connectSensorHealthUpdate([&lists](const pellin::protobuf::SensorStateList&) { ++lists; });
        ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings, true)) << manager.getLastError();
        ASSERT_TRUE(manager.start(true)) << manager.getLastError();
        EXPECT_TRUE(waitFor([&] { return lists.load() >= 2; }));
        EXPECT_TRUE(manager.stop(true));
    }
    sensor.stop();
}

}  // namespace
}  // namespace pipeline_manager_test
}  // namespace varnello
