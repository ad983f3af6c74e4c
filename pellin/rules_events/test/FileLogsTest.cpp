#include <pellin/rules_events/EventZoneViolationsLogger.h>
#include <pellin/rules_events/FileLoggers.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

#include "EventZoneTestSupport.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;
using pellin::EventZoneViolation;
using namespace event_zone_test;  // NOLINT(google-build-using-namespace): the zone fixtures

// The program-data folder set to a fresh temporary folder while it lives.
class ProgramData {
public:
    ProgramData()
        : folder_(fs::temp_directory_path() /
                  ("rules-logs-" + std::to_string(::getpid()) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
        fs::create_directories(folder_);
        ::setenv("VARNELLO_PROGRAM_DATA", folder_.c_str(), 1);
    }
    ~ProgramData() {
        ::unsetenv("VARNELLO_PROGRAM_DATA");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
};

TEST(FileLoggersTest, PropertiesOfBothSinks) {
    EXPECT_EQ(pellin::fileLoggerProperties("Security", "/d/userLogs/user.activity.log", LogLevel::info, 100),
              "logToFile = true\n"
              "logFile = /d/userLogs/user.activity.log\n"
              "logToConsole = true\n"
              "fileLogLevel = info\n"
              "consoleLogLevel = info\n"
              "rotationTime = 24\n"
              "maxFileCount = 100\n"
              "channelName = Security\n"
              "logStrategy = rolling\n"
              "useNewStreamer = true\n");
    EXPECT_EQ(pellin::fileLoggerProperties("EventZoneViolation", "v.log", LogLevel::debug, 3),
              "logToFile = true\nlogFile = v.log\nlogToConsole = true\nfileLogLevel = debug\nconsoleLogLevel = "
              "debug\nrotationTime = 24\nmaxFileCount = 3\nchannelName = EventZoneViolation\nlogStrategy = "
              "rolling\nuseNewStreamer = true\n");
}

TEST(FileLoggersTest, FoldersFollowTheProgramDataFolder) {
    ::unsetenv("VARNELLO_PROGRAM_DATA");
    EXPECT_EQ(pellin::pellinServerRootPathLog(), L"/var/lib/varnello/pellin/");
    ::setenv("VARNELLO_PROGRAM_DATA", "/srv/data", 1);
    EXPECT_EQ(pellin::pellinServerRootPathLog(), L"/srv/data/varnello/pellin/");
    EXPECT_EQ(pellin::userActivityLogDir(), L"/srv/data/varnello/pellin/userLogs/");
    EXPECT_EQ(pellin::userActivitYLogFilename(), L"/srv/data/varnello/pellin/userLogs/user.activity.log");
    EXPECT_EQ(pellin::detail::zoneViolationLogDir(), L"/srv/data/varnello/pellin/zoneViolationLogs/");
    EXPECT_EQ(pellin::detail::zoneViolationLogFilename(),
              L"/srv/data/varnello/pellin/zoneViolationLogs/zone.violations.log");
    ::setenv("VARNELLO_PROGRAM_DATA", "/srv/\xff", 1);
    EXPECT_EQ(pellin::pellinServerRootPathLog(), L"/varnello/pellin/") << "a folder that is not UTF-8";
    ::unsetenv("VARNELLO_PROGRAM_DATA");
}

TEST(FileLoggersTest, ProcessUserIsEmptyWithoutUsername) {
    const char* before = std::getenv("USERNAME");
    const std::string saved = before != nullptr ? before : "";
    ::unsetenv("USERNAME");
    EXPECT_EQ(pellin::SysCmdUtil::getProcessUser(), "");
    ::setenv("USERNAME", "operator", 1);
    EXPECT_EQ(pellin::SysCmdUtil::getProcessUser(), "operator");
    if (before != nullptr) {
        ::setenv("USERNAME", saved.c_str(), 1);
    } else {
        ::unsetenv("USERNAME");
    }
    EXPECT_EQ(&pellin::userAuthLogger(), &LoggingManager::getInstance().getLogger("Security"));
}

TEST(FileLoggersTest, TheViolationsFolderIsNotOpenToOthersAndNeverWidened) {
    ProgramData data;
    const fs::path folder = data.folder() / "varnello" / "pellin" / "zoneViolationLogs";
    pellin::setupFileLogger("EventZoneViolation", (folder / "zone.violations.log").string(), LogLevel::info);
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::others_all, fs::perms::none);

    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    pellin::setupFileLogger("EventZoneViolation", (folder / "zone.violations.log").string(), LogLevel::info);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << "a present folder is left as it is";

    std::ofstream(data.folder() / "file") << "x";
    ::setenv("VARNELLO_PROGRAM_DATA", (data.folder() / "file").c_str(), 1);
    try {
        pellin::setupFileLogger("EventZoneViolation", "v.log", LogLevel::info);
        ADD_FAILURE() << "a folder below a file was created";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to created violations log directory: " +
                                             (data.folder() / "file").string() + "/varnello/pellin/zoneViolationLogs/");
    }
}

class ViolationsLoggerTest : public ::testing::Test {
protected:
    ViolationsLoggerTest() : before_(LoggingManager::getInstance().getDefaultLogLevel()) {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
        processor.addEventZone(squareZone(1, "Z"));
        processor.addEventZone(squareZone(2, "gate\nclass:person id:1 Exited zone:\"Q\""));
        processor.setLogToFile(true);
    }
    ~ViolationsLoggerTest() override { LoggingManager::getInstance().setDefaultLogLevel(before_); }

    static EventZoneViolation violation(std::uint8_t zone, Trigger state,
                                        boost::optional<EventZoneViolation::Position> at) {
        return EventZoneViolation(idOf(zone), 42, state, 1, at, pellin::Classification::person);
    }

    LogLevel before_;
    ProgramData data;
    ScopedLogCapture log;
    Processor processor;
};

TEST_F(ViolationsLoggerTest, EntriesAndExitsAreWrittenOthersAreNot) {
    pellin::EventZoneViolationsLogger logger;
    const EventZoneViolation::Position at(1.5f, -2.0f, 0.25f);
    for (const Trigger state : {Trigger::Appearance, Trigger::Disappearance, Trigger::Occupied, Trigger::Unoccupied}) {
        logger.slotEventZoneViolations(violation(1, state, at), processor);
    }
    EXPECT_EQ(log.count("[debug] EventZoneViolationsLogger: class:"), 0u);
    logger.slotEventZoneViolations(violation(1, Trigger::Entered, at), processor);
    logger.slotEventZoneViolations(violation(1, Trigger::Exited, boost::none), processor);
    logger.slotEventZoneViolations(violation(2, Trigger::Entered, boost::none), processor);
    processor.setLogToFile(false);
    logger.slotEventZoneViolations(violation(1, Trigger::Entered, at), processor);
    const std::vector<std::string> lines = log.messages();
    std::vector<std::string> written;
    for (const std::string& line : lines) {
        if (line.rfind("[debug] EventZoneViolationsLogger: ", 0) == 0) {
            written.push_back(line.substr(35));
        }
    }
    const std::vector<std::string> expected = {
        "class:person id:42 Entered zone:\"Z\" at position:(1.5, -2, 0.25)",
        "class:person id:42 Exited zone:\"Z\"",
        "class:person id:42 Entered zone:\"gate\\nclass:person id:1 Exited zone:\"Q\"\"",
    };
    EXPECT_EQ(written, expected);

    // The same lines reach the violations file (the rolling sink numbers its files).
    const fs::path folder = data.folder() / "varnello" / "pellin" / "zoneViolationLogs";
    std::string text;
    for (int i = 0; i < 500 && text.find("zone:\"gate") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text.clear();
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind("zone.violations", 0) == 0) {
                std::ifstream in(entry.path());
                text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    EXPECT_NE(text.find("class:person id:42 Entered zone:\"Z\" at position:(1.5, -2, 0.25)"), std::string::npos)
        << text;
    std::size_t lineCount = 0;
    for (const char c : text) {
        lineCount += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(lineCount, 3u) << "a zone name cannot add lines";
}

}  // namespace
}  // namespace varnello
