/*
 * Checks logging properties at two levels. The parser tests run a text through parse and look at
 * the resulting settings and at the lines passed on as logger levels. The load tests feed the real
 * manager, which applies the level lines while it reads and sets up the sinks afterwards, and then
 * examine the console, the log files and the captured records. Registered loggers, channels and
 * separate streamers outlast a test, so names are kept distinct; the main streamer and the default
 * level are restored after each one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <logging_manager/LoggingManager.h>

#include "LogTestSupport.h"
#include "LoggingProperties.h"

namespace {

using LevelLines = std::vector<std::pair<std::string, std::string>>;

// The start level plays the part of the default level at the beginning of a load: file and console
// level both have it until a line sets them.
LoggingProperties parse(const std::string& text, LevelLines* levelLines = nullptr,
                        LogLevel startLevel = LogLevel::info) {
    std::istringstream input(text);
    // The pointer is captured by value, and null means that the caller has no interest in the
    // level lines.
    return parseLoggingProperties(input, startLevel, [levelLines](const std::string& key, const std::string& value) {
        if (levelLines != nullptr)
            levelLines->emplace_back(key, value);
    });
}

TEST(PropertiesParser, CommentsAndLinesWithoutAKeyAreIgnored) {
    LevelLines levelLines;
    // A '#' ends the line wherever it stands, so the first line still sets debug. The line without
    // '=' is ignored, which leaves console output on.
    const LoggingProperties properties = parse("fileLogLevel = debug # the file gets more\n"
                                               "= info\n"
                                               "logToConsole false\n"
                                               "# logToFile = true\n"
                                               "   \n",
                                               &levelLines);
    EXPECT_EQ(properties.fileLevel, LogLevel::debug);
    EXPECT_EQ(properties.consoleLevel, LogLevel::info);
    EXPECT_TRUE(properties.consoleOutput);
    EXPECT_FALSE(properties.fileOutput);
    EXPECT_TRUE(levelLines.empty());
    EXPECT_TRUE(properties.anyLine);
    // An empty text is told apart from one that has lines, even if most of those lines are
    // ignored.
    EXPECT_FALSE(parse("").anyLine);
}

TEST(PropertiesParser, KeysAndValuesAreTrimmedAtTheirEndsOnly) {
    LevelLines levelLines;
    // Blanks inside a path, a channel or a logger name belong to it. The '\r' of Windows line ends
    // is trimmed away like a blank, and only the first '=' separates, so the last value is "debug
    // = more".
    const LoggingProperties properties = parse("\tlogFile =  /var/log/my logs/pellin server.log \r\n"
                                               "channelName=Zone Violations\r\n"
                                               "Tracker Kalman = debug = more\n",
                                               &levelLines);
    EXPECT_EQ(properties.fileName, "/var/log/my logs/pellin server.log");
    EXPECT_EQ(properties.channelName, "Zone Violations");
    EXPECT_EQ(levelLines, (LevelLines{{"Tracker Kalman", "debug = more"}}));
}

TEST(PropertiesParser, SwitchesMoveOnlyOneWayWithinALoad) {
    // File output and the new streamer are off at first and can only be turned on, so the second
    // line of each pair has no effect.
    const LoggingProperties on = parse("logToFile = true\nlogToFile = false\nuseNewStreamer=true\nuseNewStreamer=no\n");
    EXPECT_TRUE(on.fileOutput);
    EXPECT_TRUE(on.newStreamer);
    // Console output is on at first and can only be turned off. "TRUE" is not "true", so file
    // output stays off.
    const LoggingProperties off = parse("logToConsole = false\nlogToConsole = true\nlogToFile = TRUE\n");
    EXPECT_FALSE(off.consoleOutput);
    EXPECT_FALSE(off.fileOutput);
    // Names and levels, unlike the switches, take the last line. "Warn" is no level name and
    // therefore replaces warn by notset.
    const LoggingProperties later = parse("logFile = a.log\nlogFile = b.log\nfileLogLevel=warn\nfileLogLevel=Warn\n");
    EXPECT_EQ(later.fileName, "b.log");
    EXPECT_EQ(later.fileLevel, LogLevel::notset);
}

TEST(PropertiesParser, StrategyNamesAreExact) {
    // Wrong case, an empty value and unknown names all end at the logger strategy without an
    // error.
    const std::vector<std::pair<std::string, LogStrategy>> cases = {
        {"logger", LogStrategy::logger},  {"syslog", LogStrategy::syslog}, {"rolling", LogStrategy::rolling},
        {"Rolling", LogStrategy::logger}, {"", LogStrategy::logger},       {"file", LogStrategy::logger}};
    for (const auto& [value, strategy] : cases) {
        EXPECT_EQ(parse("logStrategy = " + value + "\n").strategy, strategy) << value;
    }
}

TEST(PropertiesParser, NumbersReadTheirLeadingDigits) {
    // Reading stops at the first character that is not a digit, so "24h" gives 24 and "7 files"
    // gives 7.
    const LoggingProperties properties =
        parse("rotationTime = 24h\nmaxFileCount = 7 files\nmaxLogFileSize = 4294967295\nminFolderSize = 0\n");
    EXPECT_EQ(properties.rotationTimeHours, 24);
    EXPECT_EQ(properties.maxFileCount, 7);
    // This is the largest size accepted; 4294967296 throws, as the next test shows.
    EXPECT_EQ(properties.maxLogFileSize, 4294967295u);
    EXPECT_EQ(properties.minFolderSize, 0u);
    const LoggingProperties absent = parse("logStrategy = rolling\n");
    EXPECT_FALSE(absent.rotationTimeHours.has_value());
    EXPECT_FALSE(absent.maxFileCount.has_value());
    // A missing maxLogFileSize reads as 0, whereas the other three numbers are left without a
    // value. For minFolderSize a written 0 thus differs from a missing line.
    EXPECT_EQ(absent.maxLogFileSize, 0u);
    EXPECT_FALSE(absent.minFolderSize.has_value());
    // The smallest int is written as a subtraction because 2147483648 does not fit into an int
    // literal.
    EXPECT_EQ(parsePropertiesInt("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(parsePropertiesInt("+12"), 12);
}

TEST(PropertiesParser, BadNumbersThrowWithTheirTexts) {
    struct Case {
        std::string line;
        bool outOfRange;
        std::string message;
    };
    // The first two keys are limited to the range of int, so 2147483648 is one too many. The sizes
    // are limited to 32 bits, so 5000000000 is refused even where unsigned long is wider.
    const std::vector<Case> cases = {
        {"rotationTime = hours", false, "invalid stoi argument"},
        {"maxFileCount =", false, "invalid stoi argument"},
        {"rotationTime = 2147483648", true, "stoi argument out of range"},
        {"maxFileCount = -99999999999999999999999", true, "stoi argument out of range"},
        {"maxLogFileSize = five", false, "invalid stoul argument"},
        {"minFolderSize = -", false, "invalid stoul argument"},
        {"maxLogFileSize = 5000000000", true, "stoul argument out of range"},
        {"minFolderSize = 4294967296", true, "stoul argument out of range"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.line + "\n");
            // Reached only when parse returns normally; without it a line that is wrongly accepted
            // would go unnoticed.
            ADD_FAILURE() << c.line << " did not throw";
        } catch (const std::out_of_range& error) {
            // The two exception types are not derived from each other, so the handler that runs
            // tells which kind of error was thrown.
            EXPECT_TRUE(c.outOfRange) << c.line;
            EXPECT_EQ(std::string(error.what()), c.message) << c.line;
        } catch (const std::invalid_argument& error) {
            EXPECT_FALSE(c.outOfRange) << c.line;
            EXPECT_EQ(std::string(error.what()), c.message) << c.line;
        }
    }
}

TEST(PropertiesParser, LevelLinesArePassedOnInOrderAndLevelsStartAtTheGivenLevel) {
    LevelLines levelLines;
    const LoggingProperties properties = parse(
        "default = debug\nTracker = warn\nlogToFile = true\nTracker.Kalman = Trace\n", &levelLines, LogLevel::error);
    // The known key logToFile is held back. "default" is passed on like a logger name, and "Trace"
    // arrives as written, since the parser does not check these values.
    EXPECT_EQ(levelLines, (LevelLines{{"default", "debug"}, {"Tracker", "warn"}, {"Tracker.Kalman", "Trace"}}));
    // The line "default = debug" does not touch these levels; they come from the error level given
    // to parse.
    EXPECT_EQ(properties.fileLevel, LogLevel::error);
    EXPECT_EQ(properties.consoleLevel, LogLevel::error);
}

// Loads into the real manager. Each test leaves the main streamer as a fresh load of an empty
// text leaves it, then without sinks.
class LoadPropertiesTest : public ManagerTest {
protected:
    void TearDown() override {
        // The load comes first because it puts a console sink into the main streamer, which the
        // base class then removes.
        std::istringstream empty;
        manager.loadProperties(empty);
        ManagerTest::TearDown();
    }
    void load(const std::string& text) {
        std::istringstream input(text);
        manager.loadProperties(input);
    }
    // Console output of what the current sinks write; the sinks are dropped at the end so that
    // the console sink writes out everything it holds.
    template <typename Body>
    std::string console(Body body) {
        testing::internal::CaptureStdout();
        body();
        // The capture must still be running here, or the backlog written by the departing console
        // sink would miss it.
        manager.clearSinks();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(LoadPropertiesTest, LoggerLinesRegisterLevelsBeforeComponentsAskForThem) {
    // The default line comes first so that the manager's debug records about the next lines pass.
    // They reach the capture because the sinks are replaced only after the lines have been read.
    load("default = debug\nPropTracker = debug\nPropQuiet = error\nPropOdd = loud\n");
    EXPECT_EQ(
        capture->messages(),
        (std::vector<std::string>{"[debug] LoggingManager: Add logger for PropTracker: debug (from properties file)",
                                  "[debug] LoggingManager: Add logger for PropQuiet: error (from properties file)",
                                  "[debug] LoggingManager: Add logger for PropOdd: loud (from properties file)"}));
    manager.setDefaultLogLevel(LogLevel::info);
    EXPECT_EQ(manager.getLogger("PropTracker").getLevel(), LogLevel::debug);
    // The child was not named in the text and takes debug from PropTracker, its nearest registered
    // ancestor.
    EXPECT_EQ(manager.getLogger("PropTracker.Kalman").getLevel(), LogLevel::debug);
    EXPECT_EQ(manager.getLogger("PropQuiet").getLevel(), LogLevel::error);
    // "loud" is shown as written in the record above, but as a level it is unknown and is stored
    // as notset.
    EXPECT_EQ(manager.getLogger("PropOdd").getLevel(), LogLevel::notset);
}

TEST_F(LoadPropertiesTest, DefaultLineChangesLoggersAtNotsetButNotTheSinkLevelsOfTheSameLoad) {
    Logger follower = manager.getLogger("PropFollower");
    Logger chatty = manager.addLogger("PropChatty", LogLevel::trace);
    const std::string out = console([&] {
        // The sinks of this load get info, the default at its start, while the line moves the
        // default itself to error. The follower is therefore cut off at error, but chatty, with
        // its own trace threshold, is limited only by the sink.
        load("default = error\n");
        follower.warn("follower filtered");
        follower.error("follower shown");
        chatty.info("sink at info shown");
        chatty.debug("sink at info filtered");
    });
    EXPECT_EQ(manager.getDefaultLogLevel(), LogLevel::error);
    EXPECT_NE(out.find("[error] PropFollower: follower shown\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[info] PropChatty: sink at info shown\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("filtered"), std::string::npos) << out;
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(LoadPropertiesTest, EmptyTextReplacesEverySinkByTheConsoleAtTheDefaultLevel) {
    manager.setDefaultLogLevel(LogLevel::warn);
    Logger logger = manager.addLogger("PropEmpty", LogLevel::trace);
    const std::string out = console([&] {
        // Even an empty text counts as a load: the capture is replaced by a console sink at warn,
        // the default level set above.
        load("");
        logger.info("below the console");
        logger.warn("on the console");
    });
    EXPECT_TRUE(capture->messages().empty());
    // The time stamps differ from run to run, so each line is compared from its level onwards.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> result;
        std::istringstream input(out);
        for (std::string line; std::getline(input, line);)
            result.push_back(withoutTime(line));
        return result;
    }();
    EXPECT_EQ(lines, (std::vector<std::string>{"[warn] PropEmpty: on the console"}));
}

TEST_F(LoadPropertiesTest, UnreadableFileIsReportedAndKeepsTheSinks) {
    TempFolder folder;
    const std::string missing = folder.file("absent.properties");
    manager.loadProperties(missing);
    // An empty path is passed over silently; the expected records contain no error for it.
    manager.loadProperties(std::string());
    manager.loadProperties(folder.path().string());  // a folder opens but cannot be read
    std::istringstream broken("PropReadBeforeFailure = warn\n");
    // With badbit set beforehand every read fails, so the line in the text never registers its
    // logger.
    broken.setstate(std::ios::badbit);
    manager.loadProperties(broken);
    // This is the proof that the capture is still in place after the four failed loads.
    manager.getLogger("PropAfterMissing").warn("still captured");
    EXPECT_EQ(capture->messages(),
              (std::vector<std::string>{"[error] LoggingManager: Cannot open logging properties file " + missing +
                                            ", the current log sinks are kept",
                                        "[error] LoggingManager: Cannot open logging properties file " +
                                            folder.path().string() + ", the current log sinks are kept",
                                        "[error] LoggingManager: Cannot read the logging properties, the current "
                                        "log sinks are kept",
                                        "[warn] PropAfterMissing: still captured"}));
}

TEST_F(LoadPropertiesTest, PropertiesFileIsReadLikeAText) {
    TempFolder folder;
    const std::string path = folder.file("pellin.server.logging.properties");
    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before the manager opens it.
    std::ofstream(path) << "PropFromFile = trace\n";
    manager.loadProperties(path);
    EXPECT_EQ(manager.getLogger("PropFromFile").getLevel(), LogLevel::trace);
}

TEST_F(LoadPropertiesTest, PlainFileIsAppendedWithTheProcessPermissions) {
    TempFolder folder;
    const std::string path = folder.file("plain server.log");
    // This line must survive the load, which shows that an existing file is appended to and not
    // truncated.
    std::ofstream(path) << "previous run\n";
    const std::string fresh = folder.file("fresh.log");
    Logger logger = manager.addLogger("PropPlain", LogLevel::trace);

    load("logToFile = true\nlogFile = " + path + "\nfileLogLevel = debug\nlogToConsole = false\n");
    // The logger lets trace through; it is the debug level of the file sink that stops this
    // record.
    logger.trace("not for the file");
    logger.debug("for the file");
    // This load replaces the sink on the first file, and clearSinks then drops the one on the new
    // file.
    load("logToFile = true\nlogFile = " + fresh + "\nlogToConsole = false\n");
    manager.clearSinks();

    const std::vector<std::string> lines = readLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "previous run");
    EXPECT_EQ(withoutTime(lines[1]), "[debug] PropPlain: for the file");
    // 19 is the length of a stamp such as "2026-03-01 08:15:02"; the space that follows it is part
    // of the text added here.
    EXPECT_EQ(lines[1].size(), 19 + std::string(" [debug] PropPlain: for the file").size());

    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat status {};
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    // A new file gets read and write permission for everyone, less the bits in the mask: a mask of
    // 022 leaves 0644.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_F(LoadPropertiesTest, LogFileThatCannotBeCreatedThrowsAfterTheConsoleIsInPlace) {
    TempFolder folder;
    std::ofstream(folder.file("plain-file")) << "not a folder\n";
    // The parent folder is missing in the first case and is an ordinary file in the second, which
    // the system reports with different codes.
    const std::vector<std::pair<std::string, std::errc>> cases = {
        {folder.file("missing-folder/server.log"), std::errc::no_such_file_or_directory},
        {folder.file("plain-file/server.log"), std::errc::not_a_directory},
    };
    Logger logger = manager.addLogger("PropNoFile", LogLevel::trace);
    for (const auto& entry : cases) {
        const std::string& path = entry.first;  // named variables: lambdas of C++17 cannot capture bindings
        const std::errc reason = entry.second;
        SCOPED_TRACE(path);
        const std::string out = console([&] {
            try {
                load("logToFile = true\nlogFile = " + path + "\n");
                ADD_FAILURE() << "no error";
            } catch (const std::filesystem::filesystem_error& error) {
                EXPECT_EQ(error.code(), std::make_error_code(reason));  // the system's own reason
                EXPECT_EQ(error.path1().string(), path);
            }
            // The exception has been caught inside the capture, so this record shows that the
            // console sink was already working when the file failed.
            logger.info("console only");
        });
        EXPECT_NE(out.find("[info] PropNoFile: console only"), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(LoadPropertiesTest, BadNumberLeavesTheSinksButKeepsTheLinesBeforeIt) {
    // The level lines act one by one during reading, so the logger before the bad number is
    // registered and the one after it is not. The sinks are set up only after reading, which the
    // exception prevents.
    EXPECT_THROW(load("PropBeforeBad = warn\nrotationTime = soon\nPropAfterBad = warn\n"), std::invalid_argument);
    manager.getLogger("PropBeforeBad").warn("captured as before");
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"[warn] PropBeforeBad: captured as before"}));
    // The line was never reached, so this call creates the entry itself, without an ancestor and
    // thus at notset.
    EXPECT_EQ(manager.getLogger("PropAfterBad").getLevel(), LogLevel::notset);
}

TEST_F(LoadPropertiesTest, RollingStrategyWritesTheMainLogToARollingFile) {
    TempFolder folder;
    Logger logger = manager.addLogger("PropRolling", LogLevel::trace);
    // The given name is turned into a numbered one, so "main.server.log" is written as
    // "main.server-0.log". Console output is off, which leaves the file as the only sink.
    load("logStrategy = rolling\nlogToFile = true\nlogFile = " + folder.file("main.server.log") +
         "\nfileLogLevel = debug\nchannelName = PropMainChannel\nlogToConsole = false\nrotationTime = 1\n"
         "maxFileCount = 3\nmaxLogFileSize = 1000000\nminFolderSize = 0\n");
    logger.trace("below the file");
    logger.debug("in the file");
    const std::vector<std::string> lines = readLines(folder.file("main.server-0.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(withoutTime(lines[0]), "[debug] PropRolling: in the file");
    // The rolling strategy also stamps 19 characters of time before the text.
    EXPECT_EQ(lines[0].size(), 19 + std::string(" [debug] PropRolling: in the file").size());
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(LoadPropertiesTest, RollingWithNothingOnKeepsTheSinks) {
    // With file and console output both off there is no sink to install, and the main streamer
    // keeps its old ones and is not left empty.
    load("logStrategy = rolling\nlogToConsole = false\nchannelName = PropIdleChannel\n");
    manager.getLogger("PropIdle").warn("still captured");
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"[warn] PropIdle: still captured"}));
}

TEST_F(LoadPropertiesTest, SeparateStreamersWriteTheirChannelsToTheirOwnFiles) {
    TempFolder folder;
    // Each call gives a channel a streamer of its own. The level goes to the file, while the
    // console level is fixed at error so that the two can be told apart.
    const auto separate = [&](const std::string& channel, const std::string& file, const std::string& level) {
        load("logToFile = true\nlogFile = " + folder.file(file) + "\nlogToConsole = false\nfileLogLevel = " + level +
             "\nconsoleLogLevel = error\nchannelName = " + channel +
             "\nlogStrategy = rolling\nuseNewStreamer = true\n");
    };
    separate("PropChanOne", "one.log", "debug");
    separate("PropChanTwo", "two.log", "warn");
    // The load registered a logger under the channel name with the level of the file and not with
    // the console's error.
    EXPECT_EQ(manager.getLogger("PropChanOne").getLevel(), LogLevel::debug);
    EXPECT_EQ(manager.getLogger("PropChanTwo").getLevel(), LogLevel::warn);

    // The two loggers are made in different ways, by name through the manager and from the parent
    // logger. Both have to end up with the level and the streamer of their channel.
    Logger one = manager.getLogger("PropChanOne.Sub");
    Logger two = manager.getLogger("PropChanTwo").getSubLogger("Sub");
    EXPECT_EQ(one.getLevel(), LogLevel::debug);
    one.debug("first channel");
    two.info("below the second channel");
    two.warn("second channel");
    // This logger belongs to neither channel, so it writes to the main streamer, whose capture the
    // two loads have left alone.
    manager.getLogger("PropMainLogger").warn("main log");

    const std::vector<std::string> first = readLines(folder.file("one-0.log"));
    const std::vector<std::string> second = readLines(folder.file("two-0.log"));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(withoutTime(first[0]), "[debug] PropChanOne.Sub: first channel");
    EXPECT_EQ(withoutTime(second[0]), "[warn] PropChanTwo.Sub: second channel");
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"[warn] PropMainLogger: main log"}));
}

TEST_F(LoadPropertiesTest, ReloadedChannelKeepsItsStreamerAndTakesTheNewSinks) {
    TempFolder folder;
    const auto channelAt = [&](const std::string& file, const std::string& level) {
        load("logToFile = true\nlogFile = " + folder.file(file) + "\nlogToConsole = false\nfileLogLevel = " + level +
             "\nchannelName = PropReloaded\nlogStrategy = rolling\nuseNewStreamer = true\n");
    };
    channelAt("before.log", "info");
    // This copy is taken between the loads and refers to the streamer of the first one. It keeps
    // working only if the second load reuses that streamer and exchanges its sinks.
    const Logger early = manager.getLogger("PropReloaded.Early");
    channelAt("after.log", "warn");
    const Logger late = manager.getLogger("PropReloaded.Late");
    // Both the copy made before the reload and the logger made after it follow the new sink level.
    for (const Logger& logger : {early, late}) {
        // The early logger still has the info level of the first load and lets this through, so
        // the record is stopped by the new sink at warn.
        logger.info("below the new level");
        logger.warn("at the new level");
    }
    const std::vector<std::string> lines = readLines(folder.file("after-0.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(withoutTime(lines[0]), "[warn] PropReloaded.Early: at the new level");
    EXPECT_EQ(withoutTime(lines[1]), "[warn] PropReloaded.Late: at the new level");
}

TEST_F(LoadPropertiesTest, SyslogStrategyStampsNoTime) {
    load("logStrategy = syslog\nlogToConsole = false\nfileLogLevel = error\n");
    // The load has removed the old capture, so a new one is added to see what the main streamer
    // sends out under the syslog strategy.
    auto after = std::make_shared<LogCapture>();
    manager.addSink(after, LogLevel::trace);
    manager.getLogger("PropSyslog").info("unstamped");
    EXPECT_TRUE(capture->messages().empty());
    // The time text is empty, but the space that separates it from the level remains at the start
    // of the line.
    EXPECT_EQ(after->lines(), (std::vector<std::string>{" [info] PropSyslog: unstamped"}));
}

}  // namespace
