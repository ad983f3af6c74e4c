/*
 * Builds a PipelineManager in live mode from a settings file on disk and watches its SNMP side
 * from outside. In the first test a poll travels from a local agent through the process-wide
 * SNMPManager into the manager's cache and its health signal; the second reads the captured log
 * for the community warning. Both set VARNELLO_PROGRAM_DATA before building the manager. Both
 * finish by dropping the manager and then calling SNMPManager::shutdown(), so that polling does
 * not run on into the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <logging_manager/testing/LogCapture.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <settings_manager/SettingsManager.h>
#include <snmp/SNMPHostRawData.h>
#include <snmp/SNMPManager.h>

#include "K7AgentConfig.h"
#include "SnmpdAgent.h"

// The SNMP health of a live-mode manager whose one LiDAR is never started, polled from snmpd on a
// free loopback port with the settings' community.

namespace varnello {
namespace orchestration_test {
namespace {

namespace fs = std::filesystem;

// The SNMP element stands last, directly before the closing Settings tag; the second test relies
// on this when it cuts the element out.
const char* const SETTINGS =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings><Sensors>"
    "<Lidar><name>Gate</name><host>127.0.0.1</host><port>1</port></Lidar></Sensors>"
    "<Transforms><Transform><fromFrameName>Gate</fromFrameName><toFrameName>world</toFrameName>"
    "<Position><x>0</x><y>0</y><z>2</z></Position><orientationMethod>EulerYPR</orientationMethod>"
    "<EulerYPR><yaw>0</yaw><pitch>0</pitch><roll>0</roll><units>radians</units></EulerYPR></Transform></Transforms>"
    "<SNMP><community>yard-c0mm</community></SNMP></Settings>\n";

TEST(SensorHealthManagerTest, ALiveBuildPollsItsLidarIntoTheCacheAndTheHealthSignal) {
    const fs::path folder = fs::current_path() / "sensor_health_manager";
    snmp_test::SnmpdAgent agent;
    ASSERT_TRUE(agent.start(folder / "agent", k7AgentConfig("127.0.0.1", "yard-c0mm", "127.0.0.1", "44")))
        << agent.log();
    ::setenv("VARNELLO_PROGRAM_DATA", (folder / "data").c_str(), 1);
    const std::string settingsFile = (folder / "settings.xml").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the manager reads it.
    std::ofstream(settingsFile) << SETTINGS;

    auto manager = std::make_shared<pellin::modules::PipelineManager>(std::make_shared<SettingsManager>());
    std::atomic<int> signalled{0};
    // Connected before the live mode is initialised, so that the first answer cannot arrive
    // unheard.
    const ytl::Connection health =
        manager->connectSNMPSensorHealthUpdate([&signalled](pellin::modules::PipelineManager::SNMPRecord record) {
            if (record && record->sensorIp == "127.0.0.1") {
                ++signalled;
            }
        });
    ASSERT_TRUE(manager->initializeLiveModeWithDefaults(settingsFile, true)) << manager->getLastError();
    // The outcome is kept and asserted after the teardown, because a failing ASSERT_TRUE would
    // return here and leave the poller running.
    const bool answered =
        snmp_test::eventually([&] { return manager->getSNMPCache("127.0.0.1") != nullptr; }, std::chrono::seconds(30));
    const auto record = manager->getSNMPCache("127.0.0.1");
    const auto all = manager->getAllSNMPCache();
    manager.reset();
    SNMPManager::shutdown();
    ASSERT_TRUE(answered) << agent.log();

    // The cast to a reference throws std::bad_cast for a record of another type, which fails the
    // test.
    const auto& k7 = dynamic_cast<const snmp::SNMPHostRawData_K7&>(*record);
    EXPECT_EQ(k7.sensorName, "Gate");
    // sensorHost carries the configured port, here 1; the address is in sensorIp.
    EXPECT_EQ(k7.sensorHost, "1");
    EXPECT_EQ(k7.temperature, 44.0);
    EXPECT_EQ(k7.frameRate, 10.0);
    EXPECT_TRUE(k7.connected);
    EXPECT_EQ(all.size(), 1U);
    EXPECT_GE(signalled.load(), 1);
}

TEST(SensorHealthManagerTest, EveryLiveBuildWarnsOnceWhileTheBuiltInCommunityIsUsed) {
    const fs::path folder = fs::current_path() / "sensor_health_default_community";
    fs::create_directories(folder);
    ::setenv("VARNELLO_PROGRAM_DATA", (folder / "data").c_str(), 1);
    std::string settings = SETTINGS;
    // Erases up to, but not including, the closing Settings tag, so the rest stays well-formed.
    settings.replace(settings.find("<SNMP>"), settings.find("</Settings>") - settings.find("<SNMP>"), "");
    const std::string settingsFile = (folder / "settings.xml").string();
    std::ofstream(settingsFile) << settings;

    ScopedLogCapture capture;
    auto manager = std::make_shared<pellin::modules::PipelineManager>(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager->initializeLiveModeWithDefaults(settingsFile, true)) << manager->getLastError();
    // A second build of the same manager must warn again: the count of 2 below means once a build,
    // not once a process.
    ASSERT_TRUE(manager->initializeLiveModeWithDefaults(settingsFile, true)) << manager->getLastError();
    manager.reset();
    SNMPManager::shutdown();
    EXPECT_EQ(capture.count("SNMP health is polled with the built-in community"), 2U);
    EXPECT_EQ(capture.count("tumbrawl"), 0U);
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
