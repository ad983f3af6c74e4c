/*
 * Starts a real SNMP agent on the local host, polls it through the shared SNMP manager and feeds
 * the answer to the parser. The poller's callback copies the values into a local map under a mutex
 * while the test waits for the map to fill; after the poller is shut down the same map is parsed
 * twice, once for each sensor model. This covers what hand-written maps cannot: the form in which
 * octet strings and integers arrive from an agent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <logging_manager/LoggingManager.h>
#include <pellin_application/orchestration/SNMPAnswerParsing.h>
#include <snmp/SNMPManager.h>

#include "SnmpdAgent.h"

namespace varnello {
namespace orchestration_test {
namespace {

using pellin::modules::parseSNMPAnswer;

// The sensors' 12 identifiers as an agent serves them: the values a LiDAR gives as octet strings
// and as integers.
const char* const AGENT_CONFIG = "agentaddress udp:127.0.0.1:@PORT@\n"
                                 "rocommunity tumbrawl 127.0.0.1\n"
                                 "override .1.3.6.1.4.1.61873.1.10 octet_str \"45.5\"\n"
                                 "override .1.3.6.1.4.1.61873.1.9 integer 3\n"
                                 "override .1.3.6.1.4.1.61873.1.7 octet_str \"10400\"\n"
                                 "override .1.3.6.1.4.1.61873.1.25 octet_str \"x\"\n"
                                 "override .1.3.6.1.4.1.61873.1.26 octet_str \"y\"\n"
                                 "override .1.3.6.1.4.1.61873.1.22 integer 0\n"
                                 "override .1.3.6.1.4.1.61873.2.0 octet_str \"38.25\"\n"
                                 "override .1.3.6.1.4.1.61873.2.1 integer 20800\n"
                                 "override .1.3.6.1.4.1.61873.2.2 octet_str \"0.5\"\n"
                                 "override .1.3.6.1.4.1.61873.2.3 octet_str \"120\"\n"
                                 "override .1.3.6.1.4.1.61873.2.4 integer -90\n"
                                 "override .1.3.6.1.4.1.61873.2.5 integer 90\n";

TEST(SNMPAnswerAgentTest, AnAgentsQuotedAndIntegerValuesBecomeBothModelsRecords) {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    const Logger logger = LoggingManager::getInstance().getLogger("SnmpAgentTest");
    snmp_test::SnmpdAgent agent;
    ASSERT_TRUE(agent.start(std::filesystem::current_path() / "snmp_answer_agent", AGENT_CONFIG)) << agent.log();

    // Guards the map between the poller's callback and the waiting test.
    std::mutex mutex;
    std::map<std::string, std::string> answer;
    SNMPManager& poller = SNMPManager::getInstance();
    poller.init("orchestration-test");
    // The host is registered before the poller starts. The callback refers to the mutex and the
    // map on this stack frame, so it must not run after the test has ended.
    poller.addHost(
        "127.0.0.1", pellin::modules::DEFAULT_SNMP_COMMUNITY,
        [&](std::shared_ptr<std::map<std::string, std::string>> values) {
            std::lock_guard<std::mutex> lock(mutex);
            answer = *values;
        },
        pellin::modules::snmpRequestOids(), true);
    poller.start();
    const bool answered = snmp_test::eventually(
        [&] {
            // The lock is taken anew for each check, so the callback can get in between two of
            // them.
            std::lock_guard<std::mutex> lock(mutex);
            return !answer.empty();
        },
        std::chrono::seconds(30));
    // Comes before the assertion, so a timeout does not leave the test with the poller still
    // running, and before the reads below, which take no lock.
    SNMPManager::shutdown();
    ASSERT_TRUE(answered) << agent.log();

    EXPECT_EQ(answer.size(), 12U);
    EXPECT_EQ(answer.at(".1.3.6.1.4.1.61873.1.10"), "\"45.5\"");  // as the poller hands it over
    // Both models are read from the same twelve values; the sensor type, 1 or 2, picks the six
    // that matter.
    const auto k7 = parseSNMPAnswer("Lidar A", "127.0.0.1", 1, answer, logger);
    ASSERT_NE(k7, nullptr);
    // A cast to a reference throws if the record is of the other model, which fails the test.
    const auto& k7Values = dynamic_cast<const snmp::SNMPHostRawData_K7&>(*k7);
    EXPECT_EQ(k7Values.temperature, 45.5);
    // Served as the quoted text 10400: 10400 / 1040 = 10.
    EXPECT_EQ(k7Values.frameRate, 10.0);
    EXPECT_EQ(k7Values.nmeaStatus, 3);
    const auto j9 = parseSNMPAnswer("Lidar B", "127.0.0.1", 2, answer, logger);
    ASSERT_NE(j9, nullptr);
    const auto& j9Values = dynamic_cast<const snmp::SNMPHostRawData_J9&>(*j9);
    EXPECT_EQ(j9Values.temperature, 38.25);
    // Served as an integer this time: 20800 / 1040 = 20.
    EXPECT_EQ(j9Values.frameRate, 20.0);
    EXPECT_EQ(j9Values.maxRange, 120.0);
    EXPECT_EQ(j9Values.startAngle, -90);
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
