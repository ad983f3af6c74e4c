// The calls on a live pipeline against python3-grpcio clients: the loopback sensor simulator
// streams a K7's clouds (on a port of the system's choice) and snmpd at its address answers the
// K7's health. GetSensorState lists the LiDAR's entry and a DISCONNECTED one for an unknown
// address; the play and playback calls refuse what a live pipeline does not allow.

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <K7AgentConfig.h>
#include <SnmpdAgent.h>
#include <sim/TcpSensorSimulator.h>
#include <snmp/SNMPHostRawData.h>

#include "CallsServer.h"

namespace {

const char* const LIVE_HOST = "127.0.0.25";

class LiveCallTest : public CallsServer {
protected:
    void SetUp() override {
        CallsServer::SetUp();
        ASSERT_TRUE(agent_.start(
            base_ / "agent", varnello::orchestration_test::k7AgentConfig(LIVE_HOST, "calls-c0mm", "127.0.0.0/8", "41")))
            << agent_.log();
        varnello::sim::SimSensorSettings settings;
        settings.address = LIVE_HOST;
        settings.dataPort = 0;
        settings.queryPort = -1;
        for (int beam = 0; beam < 8; ++beam) {
            settings.scanner.elevations.push_back(static_cast<float>((-14.0 + 4.0 * beam) * M_PI / 180.0));
        }
        settings.scanner.columns = 64;
        settings.scanner.rate = 10.0;
        sensor_ = std::make_unique<varnello::sim::TcpSensorSimulator>(settings);
        sensor_->start();
        std::ofstream(root_ / "location" / "settings.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?><Settings><Sensors><Lidar><name>Live</name><host>"
            << LIVE_HOST << "</host><port>" << sensor_->dataPort()
            << "</port></Lidar></Sensors><Transforms><Transform><fromFrameName>Live</fromFrameName>"
               "<toFrameName>world</toFrameName><Position><x>0</x><y>0</y><z>2</z></Position>"
               "<orientationMethod>EulerYPR</orientationMethod><EulerYPR><yaw>0</yaw><pitch>0</pitch><roll>0</roll>"
               "<units>radians</units></EulerYPR></Transform></Transforms><SNMP><community>calls-c0mm</community>"
               "</SNMP></Settings>";
    }
    void TearDown() override {
        CallsServer::TearDown();
        sensor_->stop();
    }

    /// Whether the agent's answer for the LiDAR is in the manager's cache (bounded).
    bool answered() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const auto record = manager_->getSNMPCache(LIVE_HOST);
            if (dynamic_cast<const varnello::snmp::SNMPHostRawData_K7*>(record.get()) != nullptr &&
                record->connected.load()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    snmp_test::SnmpdAgent agent_;
    std::unique_ptr<varnello::sim::TcpSensorSimulator> sensor_;
};

TEST_F(LiveCallTest, SensorStateAndTheRefusalsOfALivePipeline) {
    expectAnswers({
        {"call StartPlay owner {\"mode\":\"LIVE\"}", "0||{\"result\":true}"},
        {"call StartPlay owner {\"mode\":\"LIVE\"}", "6|Liveis running and cannot start another play.|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}",
         "6|Server Pipeline is in LIVE mode.|"},
        {"call Playback owner {\"cmd\":\"SET_YREC\",\"yrec_name\":\"sample\"}",
         "6|Server Pipeline is runnning in LIVE mode.|"},
        {"call Playback owner {\"cmd\":\"SPEED_UP\"}", "9|Pipeline needs to switch to Playback mode|"},
        {"call GetSensorState any {\"sensor_ip_list\":[\"10.9.9.9\"]}",
         "0||{\"sensorStateList\":[{\"connection\":\"DISCONNECTED\"}]}"},
    });
    ASSERT_TRUE(answered()) << agent_.log();
    const std::vector<std::string> lines = run({"call GetSensorState any {}"});
    ASSERT_EQ(lines.size(), 1u);
    for (const char* part : {"\"sensorType\":\"LIDAR_PHYSICAL_K7\"", "\"sensorName\":\"Live\"",
                             "\"sensorIp\":\"127.0.0.25\"", "\"snmpK7\":{", "\"temperature\":41.0"}) {
        EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
    }
    EXPECT_EQ(lines[0].find("maskingStatus"), std::string::npos) << "masking detection is off: UNKNOWN";
    EXPECT_TRUE(manager_->stop(true));
}

}  // namespace
