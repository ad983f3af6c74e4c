#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <snmp/SNMPManager.h>

#include "SnmpdAgent.h"
#include "testing/TreePath.h"

using varnello::SNMPManager;

namespace {

const std::string SYS_NAME = ".1.3.6.1.2.1.1.5.0";
const std::string SYS_LOCATION = ".1.3.6.1.2.1.1.6.0";
const std::string MISSING = ".1.3.6.1.2.1.1.99.0";

/// snmpd on an unprivileged loopback port, with every file of the library and the agent in a
/// folder of the test; the poller's default port points at it.
class SnmpdFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
        agent = std::make_unique<snmp_test::SnmpdAgent>();
        const auto folder = std::filesystem::current_path() / "snmp_fixture";
        ASSERT_TRUE(
            agent->start(folder, snmp_test::readFile(varnello::test_support::treePath(SNMP_TEST_DIR "/snmpd.conf.in"))))
            << agent->log();
    }

    static void TearDownTestSuite() {
        SNMPManager::shutdown();
        agent.reset();
    }

    /// Collects the answers of one host.
    struct Answers {
        std::mutex mutex;
        std::vector<std::map<std::string, std::string>> received;
        varnello::SNMPHost::Callback callback() {
            return [this](std::shared_ptr<std::map<std::string, std::string>> values) {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(*values);
            };
        }
        std::size_t count() {
            std::lock_guard<std::mutex> lock(mutex);
            return received.size();
        }
    };

    static std::unique_ptr<snmp_test::SnmpdAgent> agent;
};

std::unique_ptr<snmp_test::SnmpdAgent> SnmpdFixture::agent;

}  // namespace

TEST_F(SnmpdFixture, PollsNumericKeysWithBareValuesRepeatedlyAndOnceAndShutsDownPromptly) {
    ScopedLogCapture capture;
    SNMPManager& manager = SNMPManager::getInstance();
    manager.init("varnello-test");
    Answers repeated;
    Answers once;
    Answers unserved;
    manager.addHost("127.0.0.1", "varnello-ro", repeated.callback(), {SYS_NAME, SYS_LOCATION, MISSING}, false);
    // An identifier that does not parse ends the host's list there: the poll goes on with the rest.
    manager.addHost("127.0.0.1", "varnello-ro", once.callback(), {SYS_NAME, "not.an.oid", SYS_LOCATION}, true);
    manager.addHost("::1", "varnello-ro", unserved.callback(), {SYS_NAME}, false);
    EXPECT_EQ(manager.hostCount(), 3u);
    manager.start();
    EXPECT_TRUE(manager.isRunning());

    ASSERT_TRUE(snmp_test::eventually([&] { return repeated.count() >= 2; }, std::chrono::seconds(30)));
    {
        std::lock_guard<std::mutex> lock(repeated.mutex);
        // No type prefix and no identifier; the library keeps a text's quotes.
        const std::map<std::string, std::string> expected{
            {SYS_NAME, "\"varnello-test\""},
            {SYS_LOCATION, "\"loopback-lab\""},
            {MISSING, "No Such Object available on this agent at this OID"}};
        EXPECT_EQ(repeated.received.front(), expected);
    }
    {
        std::lock_guard<std::mutex> lock(once.mutex);
        ASSERT_EQ(once.received.size(), 1u) << "a poll-once host is asked once";
        EXPECT_EQ(once.received.front(), (std::map<std::string, std::string>{{SYS_NAME, "\"varnello-test\""}}));
    }
    EXPECT_EQ(unserved.count(), 0u) << "a host nobody serves times out and delivers nothing";

    // Removing the poll-once entry of an address leaves the repeating host of that address alone.
    manager.deleteHost("127.0.0.1", true);
    EXPECT_EQ(manager.hostCount(), 2u);
    manager.deleteHost("::1", false);
    EXPECT_EQ(manager.hostCount(), 1u);

    const auto began = std::chrono::steady_clock::now();
    SNMPManager::shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
    EXPECT_FALSE(manager.isRunning());
    EXPECT_EQ(manager.hostCount(), 0u);
    EXPECT_TRUE(capture.contains("shutdown: joined SNMP poll thread"));
    EXPECT_TRUE(capture.contains("shutdown: joined SNMP dispatch thread"));
}

TEST_F(SnmpdFixture, AnAddressThatCannotBeNormalisedIsRefused) {
    ScopedLogCapture capture;
    SNMPManager& manager = SNMPManager::getInstance();
    manager.init("varnello-test");
    Answers answers;
    manager.addHost("", "varnello-ro", answers.callback(), {SYS_NAME}, false);
    EXPECT_EQ(manager.hostCount(), 0u);
    EXPECT_TRUE(capture.contains("addHost: cannot use the address \"\""));
    EXPECT_FALSE(manager.addDefaultOID("not an oid"));
    EXPECT_TRUE(manager.addDefaultOID(".1.3.6.1.2.1.1.3.0"));
}

// A second init reads the library's configuration anew, also when the poller never ran in between:
// the configuration (here the agent's port) may have changed. The library once stayed up from the
// first init then, so the new port was never read and no answer came.
TEST(SNMPManagerInitTest, ASecondInitReadsTheConfigurationAnewAlsoWhenThePollerNeverRan) {
    const auto folder = std::filesystem::current_path() / "snmp_second_init";
    const std::string config = snmp_test::readFile(varnello::test_support::treePath(SNMP_TEST_DIR "/snmpd.conf.in"));
    SNMPManager& manager = SNMPManager::getInstance();
    snmp_test::SnmpdAgent first;
    ASSERT_TRUE(first.start(folder / "first", config)) << first.log();
    manager.init("varnello-test");  // reads the first agent's port; nothing is polled
    first.stop();
    snmp_test::SnmpdAgent second;
    ASSERT_TRUE(second.start(folder / "second", config)) << second.log();
    ASSERT_NE(second.port(), first.port());
    manager.init("varnello-test");
    std::atomic<int> answers{0};
    manager.addHost(
        "127.0.0.1", "varnello-ro", [&answers](std::shared_ptr<std::map<std::string, std::string>>) { ++answers; },
        {SYS_NAME}, true);
    manager.start();
    EXPECT_TRUE(snmp_test::eventually([&] { return answers.load() >= 1; }, std::chrono::seconds(30))) << second.log();
    SNMPManager::shutdown();
    EXPECT_EQ(manager.hostCount(), 0u);
}
