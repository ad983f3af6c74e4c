#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <snmp/SNMPManager.h>

extern char** environ;

using varnello::SNMPManager;

namespace {

const std::string SYS_NAME = ".1.3.6.1.2.1.1.5.0";
const std::string SYS_LOCATION = ".1.3.6.1.2.1.1.6.0";
const std::string MISSING = ".1.3.6.1.2.1.1.99.0";

template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A free UDP port on 127.0.0.1 (bound once and released).
int freeUdpPort() {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

/// snmpd on an unprivileged loopback port, with every file of the library and the agent in a
/// folder of the test; the poller's default port points at it.
class SnmpdFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
        folder = std::filesystem::current_path() / "snmp_fixture";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "persist");
        port = freeUdpPort();
        std::string config = readFile(SNMP_TEST_DIR "/snmpd.conf.in");
        config.replace(config.find("@PORT@"), 6, std::to_string(port));
        std::ofstream(folder / "snmpd.conf") << config;
        std::ofstream(folder / "snmp.conf") << "defaultPort " << port << "\n";
        setenv("MIBS", "", 1);
        setenv("MIBDIRS", folder.c_str(), 1);
        setenv("SNMPCONFPATH", folder.c_str(), 1);
        setenv("SNMP_PERSISTENT_DIR", (folder / "persist").c_str(), 1);

        const std::string log = (folder / "snmpd.log").string();
        const std::string conf = (folder / "snmpd.conf").string();
        const std::string pid = (folder / "snmpd.pid").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args{"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf, "-p", pid};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&agent, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_TRUE(eventually([&] { return readFile(log).find("NET-SNMP version") != std::string::npos; },
                               std::chrono::seconds(10)))
            << readFile(log);
    }

    static void TearDownTestSuite() {
        SNMPManager::shutdown();
        if (agent > 0) {
            kill(agent, SIGTERM);
            int status = 0;
            waitpid(agent, &status, 0);
        }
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

    static std::filesystem::path folder;
    static int port;
    static pid_t agent;
};

std::filesystem::path SnmpdFixture::folder;
int SnmpdFixture::port = 0;
pid_t SnmpdFixture::agent = 0;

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

    ASSERT_TRUE(eventually([&] { return repeated.count() >= 2; }, std::chrono::seconds(30)));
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
