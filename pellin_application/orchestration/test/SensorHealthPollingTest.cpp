/*
 * Tests the steps of sensor health polling one by one and then chained. polledLidars() picks the
 * sensors, readSensorHealthSettings() supplies the community, pollSensorHealth() registers a host
 * with the poller, healthRecordOf() turns an answer of identifiers and texts into a typed record,
 * and SNMPCache stores that record by host and signals it. The early tests feed these steps by
 * hand; the last one runs them against a local agent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <pellin_application/orchestration/SensorHealthPolling.h>
#include <pellin_application/orchestration/SensorHealthSettings.h>
#include <settings_manager/SettingsManager.h>
#include <snmp/SNMPCache.h>
#include <snmp/SNMPHostRawData.h>
#include <snmp/SNMPManager.h>

#include "SnmpdAgent.h"

namespace varnello {
namespace orchestration_test {
namespace {

// The fixed port 4141 is what a record later shows as sensorHost. Type and driver are set
// independently: the parsing test passes type 10 without a driver.
LidarInfo lidar(const std::wstring& name, const std::string& host, std::int32_t type, const std::string& driver = "") {
    LidarInfo info;
    info.name = name;
    info.host = host;
    info.port = "4141";
    info.frameId = name;
    info.sensorType = type;
    info.driver = driver;
    return info;
}

Logger testLogger() { return LoggingManager::getInstance().getLogger("SensorHealthTest"); }

SettingsManager settingsOf(const std::string& xml) {
    SettingsManager settings;
    std::istringstream in(xml);
    // EXPECT_TRUE and not ASSERT_TRUE, since the latter needs a function that returns void. After
    // a failed load the caller still gets a settings object.
    EXPECT_TRUE(settings.loadStream(in, "xml"));
    return settings;
}

// Keys are identifiers with a leading dot, and string values still carry their quotes, so the
// parser has to strip them. The value 10400 must read as a frame rate of 10.0, and the agent's
// 20800 further down as 20.0, which is 1040 to one in both cases.
const std::map<std::string, std::string> K7_ANSWER = {{".1.3.6.1.4.1.61873.1.10", "\"45.5\""},
                                                      {".1.3.6.1.4.1.61873.1.9", "3"},
                                                      {".1.3.6.1.4.1.61873.1.7", "\"10400\""},
                                                      {".1.3.6.1.4.1.61873.1.22", "0"}};

TEST(SensorHealthPollingTest, LidarsOfADriverPlugInAreNotPolled) {
    // The middle entry, which names a driver, drops out while the others keep their order. Type 0
    // is still polled, because the type may not be known yet.
    const auto polled = pellin::modules::polledLidars(
        {lidar(L"a", "10.0.0.1", 1), lidar(L"udp", "10.0.0.2", 10, "udp_hd"), lidar(L"c", "10.0.0.3", 0)});
    ASSERT_EQ(polled.size(), 2U);
    EXPECT_EQ(polled[0].host, "10.0.0.1");
    EXPECT_EQ(polled[1].host, "10.0.0.3");
}

TEST(SensorHealthPollingTest, AnAnswersRecordCarriesTheLidarsNamesAndIsConnectedAndUnmasked) {
    const auto record =
        pellin::modules::healthRecordOf(lidar(L"Nord\u00e9", "10.0.0.1", 0), K7_ANSWER, "K7-100", testLogger());
    ASSERT_NE(record, nullptr) << "a sensor of a type not yet known reads as K7";
    // The wide character U+00E9 becomes the two UTF-8 bytes C3 A9, so the record's name is UTF-8
    // whatever the width of wchar_t.
    EXPECT_EQ(record->sensorName, "Nord\xc3\xa9");
    EXPECT_EQ(record->sensorIp, "10.0.0.1");
    EXPECT_EQ(record->sensorHost, "4141");
    EXPECT_EQ(record->sensorModel, "K7-100");
    // Type 0 went in and 1 comes out: the record states the type it was parsed as, not the one
    // configured.
    EXPECT_EQ(record->sensorType, 1);
    EXPECT_TRUE(record->connected);
    EXPECT_FALSE(record->maskingDetected);
    EXPECT_EQ(dynamic_cast<const snmp::SNMPHostRawData_K7&>(*record).frameRate, 10.0);

    // Type 2 is given the K7 answer, which lacks what a J9 record requires, so the result is null.
    // Callers have to test for null before they store a record, as the polling callback below
    // does.
    EXPECT_EQ(pellin::modules::healthRecordOf(lidar(L"j", "10.0.0.2", 2), K7_ANSWER, "", testLogger()), nullptr)
        << "a J9 needs its own values";
    EXPECT_EQ(pellin::modules::healthRecordOf(lidar(L"u", "10.0.0.3", 10), K7_ANSWER, "", testLogger()), nullptr)
        << "a plug-in's sensor is never parsed";
}

TEST(SensorHealthPollingTest, RecordsFollowTheLidarsWithAnEmptyPointerWhereNoneIsCached) {
    snmp::SNMPCache cache;
    const auto second = std::make_shared<snmp::SNMPHostRawData_J9>();
    cache.set("10.0.0.2", second);
    // A cached host that is not in the list; it must not add a third entry to the result.
    cache.set("10.0.0.9", std::make_shared<snmp::SNMPHostRawData_K7>());
    const auto records =
        pellin::modules::cachedRecordsOf({lidar(L"a", "10.0.0.1", 1), lidar(L"b", "10.0.0.2", 2)}, cache);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0], nullptr);
    EXPECT_EQ(records[1], second);
}

// One row of the table: the settings text, then the community and the built-in flag expected from
// it. The row that spells out the default expects the flag to be true, so the flag follows the
// resulting value and not the presence of the element.
struct CommunityCase {
    const char* name;
    const char* settings;
    const char* community;
    bool builtIn;
};

TEST(SensorHealthPollingTest, TheCommunityIsASettingWithABuiltInDefault) {
    const std::vector<CommunityCase> cases = {
        {"absent", "<Settings/>", "tumbrawl", true},
        {"empty", "<Settings><SNMP><community></community></SNMP></Settings>", "tumbrawl", true},
        {"the default named", "<Settings><SNMP><community>tumbrawl</community></SNMP></Settings>", "tumbrawl", true},
        {"the site's own", "<Settings><SNMP><community>s3cret-c0mm</community></SNMP></Settings>", "s3cret-c0mm",
         false},
    };
    // With a higher level a logged community could be filtered out before the capture sees it, and
    // the count of 0 below would prove nothing.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    for (const CommunityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsManager settings = settingsOf(c.settings);
        // Created anew for each case, so a count covers a single read of the settings.
        ScopedLogCapture capture;
        const auto read = pellin::modules::readSensorHealthSettings(settings);
        EXPECT_EQ(read.community, c.community);
        EXPECT_EQ(read.builtInDefault, c.builtIn);
        EXPECT_EQ(capture.count("s3cret"), 0U) << "the community is never logged";
    }
}

// The 12 identifiers of a LiDAR, served to the community of the settings only.
const char* const AGENT_CONFIG = "agentaddress udp:127.0.0.1:@PORT@\n"
                                 "rocommunity site-c0mm 127.0.0.1\n"
                                 "override .1.3.6.1.4.1.61873.1.10 octet_str \"41.5\"\n"
                                 "override .1.3.6.1.4.1.61873.1.9 integer 2\n"
                                 "override .1.3.6.1.4.1.61873.1.7 octet_str \"20800\"\n"
                                 "override .1.3.6.1.4.1.61873.1.25 octet_str \"x\"\n"
                                 "override .1.3.6.1.4.1.61873.1.26 octet_str \"y\"\n"
                                 "override .1.3.6.1.4.1.61873.1.22 integer 7\n"
                                 "override .1.3.6.1.4.1.61873.2.0 octet_str \"38.25\"\n"
                                 "override .1.3.6.1.4.1.61873.2.1 integer 0\n"
                                 "override .1.3.6.1.4.1.61873.2.2 octet_str \"0.5\"\n"
                                 "override .1.3.6.1.4.1.61873.2.3 octet_str \"120\"\n"
                                 "override .1.3.6.1.4.1.61873.2.4 integer -90\n"
                                 "override .1.3.6.1.4.1.61873.2.5 integer 90\n";

TEST(SensorHealthPollingTest, ALidarPolledWithTheSettingsCommunityReachesTheCacheAndItsSignal) {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    snmp_test::SnmpdAgent agent;
    ASSERT_TRUE(agent.start(std::filesystem::current_path() / "sensor_health_agent", AGENT_CONFIG)) << agent.log();
    // The agent answers to this community alone, so a record in the cache also proves that the
    // setting reached the request.
    const SettingsManager settings = settingsOf("<Settings><SNMP><community>site-c0mm</community></SNMP></Settings>");
    const std::string community = pellin::modules::readSensorHealthSettings(settings).community;

    snmp::SNMPCache cache;
    // The slot may run on the poller's thread while the test thread owns the vector, so both take
    // this mutex.
    std::mutex mutex;
    std::vector<std::shared_ptr<snmp::SNMPHostRawData>> signalled;
    cache.connectSensorHealthUpdate([&](std::shared_ptr<snmp::SNMPHostRawData> record) {
        std::lock_guard<std::mutex> lock(mutex);
        signalled.push_back(record);
    });
    const std::vector<LidarInfo> lidars = {lidar(L"k7", "127.0.0.1", 1), lidar(L"plug", "127.0.0.2", 10, "udp_hd")};
    SNMPManager& poller = SNMPManager::getInstance();
    poller.init("sensor-health-test");
    for (int round = 0; round < 2; ++round) {  // a second set-up replaces the first registration
        for (const LidarInfo& polled : pellin::modules::polledLidars(lidars)) {
            // The LiDAR is captured by value because the loop variable is gone when an answer
            // arrives. The cache is captured by reference and so has to outlive the polling.
            pellin::modules::pollSensorHealth(
                poller, polled.host, community,
                [&cache, polled](std::shared_ptr<std::map<std::string, std::string>> answer) {
                    if (auto record = pellin::modules::healthRecordOf(polled, *answer, "K7-sim", testLogger())) {
                        cache.set(polled.host, record);
                    }
                });
        }
    }
    // Two rounds leave one host: registrations go by host, and the plug-in's LiDAR was filtered
    // out before it reached the poller.
    EXPECT_EQ(poller.hostCount(), 1U);
    EXPECT_TRUE(poller.isRunning());
    const bool answered =
        snmp_test::eventually([&] { return cache.get("127.0.0.1") != nullptr; }, std::chrono::seconds(30));
    // Shut down before the assertion, because a failing ASSERT_TRUE returns at once and would
    // destroy the cache that the registered callback refers to.
    SNMPManager::shutdown();
    ASSERT_TRUE(answered) << agent.log();

    const auto record = cache.get("127.0.0.1");
    const auto& k7 = dynamic_cast<const snmp::SNMPHostRawData_K7&>(*record);
    EXPECT_EQ(k7.temperature, 41.5);
    EXPECT_EQ(k7.frameRate, 20.0);
    EXPECT_EQ(k7.nmeaStatus, 2);
    EXPECT_EQ(k7.errorCode, 7);
    EXPECT_EQ(k7.sensorName, "k7");
    EXPECT_EQ(k7.sensorModel, "K7-sim");
    EXPECT_TRUE(k7.connected);
    EXPECT_EQ(cache.get("127.0.0.2"), nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(signalled.empty());
    // Compares pointers: the signal hands out the same object that the cache holds, not a copy.
    EXPECT_EQ(signalled.front(), record);
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
