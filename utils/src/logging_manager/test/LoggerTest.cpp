/*
 * Checks the path of a record through a logger: the logger compares the level with its threshold,
 * puts its name before the text and hands the result to a streamer, whose sinks then apply levels
 * of their own. Loggers made by loggerAt write into the fixture's own streamer, so their records
 * show up in a separate capture and not in that of the main streamer. A logger at notset uses the
 * manager's default level, which some tests change and the base fixture puts back.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <memory>

#include <logging_manager/LoggedComponent.h>
#include <logging_manager/Logger.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/Streamer.h>

#include "AllocationCounter.h"
#include "LogTestSupport.h"

namespace {

// A logger of the manager that writes into a streamer of the test's own.
class LoggerTest : public ManagerTest {
protected:
    Logger loggerAt(const std::string& name, LogLevel level) {
        Logger logger = manager.addLogger(name, level);
        // The streamer is a member of the fixture, so the logger is told not to own it; otherwise
        // it would delete an object that is not on the heap.
        logger.setStreamer(&streamer, false);
        return logger;
    }
    void SetUp() override {
        ManagerTest::SetUp();
        streamer.addSink(own, LogLevel::trace);
    }

    Streamer streamer;
    std::shared_ptr<LogCapture> own = std::make_shared<LogCapture>();
};

TEST(LogLevelText, NamesConvertBothWaysAndAnythingElseIsNotset) {
    const std::vector<std::pair<std::string, LogLevel>> named = {{"trace", LogLevel::trace},
                                                                 {"debug", LogLevel::debug},
                                                                 {"info", LogLevel::info},
                                                                 {"warn", LogLevel::warn},
                                                                 {"error", LogLevel::error}};
    for (const auto& [text, level] : named) {
        EXPECT_EQ(Logger::getLevelFromString(text), level) << text;
        EXPECT_EQ(Logger::getLevelString(level), text);
    }
    // Matching is exact in case and blanks. The text "notset" gives the same result as a text that
    // names no level, so a caller cannot tell the two apart.
    for (const std::string text : {"notset", "Info", "INFO", "warning", "", " info", "info "}) {
        EXPECT_EQ(Logger::getLevelFromString(text), LogLevel::notset) << "'" << text << "'";
    }
    // The numbers themselves matter: Streamer compares levels as integers, and the threshold test
    // below casts 0 to 4 back to levels.
    EXPECT_EQ(static_cast<int>(LogLevel::trace), 0);
    EXPECT_EQ(static_cast<int>(LogLevel::notset), 5);
}

TEST_F(LoggerTest, LevelTextOfNotsetIsTheDefaultLevelAndEndsWhenTheDefaultIsNotsetToo) {
    manager.setDefaultLogLevel(LogLevel::warn);
    EXPECT_EQ(Logger::getLevelString(LogLevel::notset), "warn");
    // A number outside the enumeration is treated like notset and gives the text of the default
    // level.
    EXPECT_EQ(Logger::getLevelString(static_cast<LogLevel>(17)), "warn");
    manager.setDefaultLogLevel(LogLevel::notset);
    EXPECT_EQ(Logger::getLevelString(LogLevel::notset), "notset");
    // Neither the default nor the requested level has a name here, so the fallback has to end in
    // "notset" and must not ask for the default again and again.
    manager.setDefaultLogLevel(static_cast<LogLevel>(-3));
    EXPECT_EQ(Logger::getLevelString(static_cast<LogLevel>(42)), "notset");
}

TEST_F(LoggerTest, RecordIsWrittenWhenItsLevelReachesTheThreshold) {
    const LogLevel levels[] = {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error};
    for (LogLevel threshold : levels) {
        // A name of its own for each threshold lets the shared capture be sorted by logger
        // afterwards.
        Logger logger = loggerAt("LoggerTest.Threshold" + Logger::getLevelString(threshold), threshold);
        logger.trace("t");
        logger.debug("d");
        logger.info("i");
        logger.warn("w");
        logger.error("e");
        logger.traceStream() << "ts";
        logger.debugStream() << "ds";
        logger.infoStream() << "is";
        logger.warnStream() << "ws";
        logger.errorStream() << "es";
    }
    const std::vector<std::string> all = own->messages();
    // The position of a letter is the number of its level, so letters[3] is 'w' for warn.
    const std::string letters = "tdiwe";
    for (int threshold = 0; threshold < 5; ++threshold) {
        const std::string name = "LoggerTest.Threshold" + Logger::getLevelString(static_cast<LogLevel>(threshold));
        std::vector<std::string> expected;
        // For threshold 3 this expects "w" and "e", and the next loop adds "ws" and "es", because
        // the direct calls above come before the stream calls.
        for (int level = threshold; level < 5; ++level) {
            expected.push_back("[" + Logger::getLevelString(static_cast<LogLevel>(level)) + "] " + name + ": " +
                               letters[level]);
        }
        for (int level = threshold; level < 5; ++level) {
            expected.push_back("[" + Logger::getLevelString(static_cast<LogLevel>(level)) + "] " + name + ": " +
                               letters[level] + "s");
        }
        std::vector<std::string> actual;
        for (const std::string& message : all) {
            // The bracket before the name and the colon after it make sure that the whole name
            // matches.
            if (message.find("] " + name + ":") != std::string::npos)
                actual.push_back(message);
        }
        EXPECT_EQ(actual, expected) << name;
    }
}

TEST_F(LoggerTest, LoggerAtNotsetFollowsEveryChangeOfTheDefaultLevelCopiesIncluded) {
    Logger logger = loggerAt("LoggerTest.Follower", LogLevel::notset);
    // The copy is made before the default level changes. It can only follow because notset is kept
    // as it is and resolved when a record is asked for.
    Logger copy = logger;
    EXPECT_FALSE(logger.debugStream().isEnabled());
    EXPECT_FALSE(copy.debugStream().isEnabled());
    manager.setDefaultLogLevel(LogLevel::debug);
    EXPECT_TRUE(logger.debugStream().isEnabled());
    EXPECT_TRUE(copy.debugStream().isEnabled());
    // The logger reports its own setting, not the level that currently applies to it.
    EXPECT_EQ(logger.getLevel(), LogLevel::notset);
    manager.setDefaultLogLevel(LogLevel::warn);
    logger.info("dropped");
    logger.warn("kept");
    // The two enabled probes above are records too, written with nothing inserted.
    EXPECT_EQ(own->messages(),
              (std::vector<std::string>{"[debug] LoggerTest.Follower: ", "[debug] LoggerTest.Follower: ",
                                        "[warn] LoggerTest.Follower: kept"}));
}

TEST_F(LoggerTest, LogStreamIgnoresTheLoggersThresholdButNotTheSinks) {
    Logger logger = loggerAt("LoggerTest.Always", LogLevel::error);
    // The logger stands at error, yet this trace record gets out, because logStream skips the
    // threshold.
    logger.logStream(LogLevel::trace) << "forced";
    Streamer picky;
    auto errorsOnly = std::make_shared<LogCapture>();
    picky.addSink(errorsOnly, LogLevel::error);
    logger.setStreamer(&picky, false);
    // The logger lets this through as well, but Streamer stops at the first sink whose level is
    // above the record's, and error (4) is above warn (3).
    logger.logStream(LogLevel::warn) << "below the sink";
    EXPECT_EQ(own->messages(), (std::vector<std::string>{"[trace] LoggerTest.Always: forced"}));
    EXPECT_TRUE(errorsOnly->messages().empty());
}

TEST_F(LoggerTest, RecordTextIsNameColonAndInsertions) {
    Logger logger = loggerAt("LoggerTest.Format", LogLevel::trace);
    logger.infoStream();
    // A level is inserted as its text, and manipulators work as on any standard stream: 255 is
    // written as "ff" until std::dec returns to decimal.
    logger.infoStream() << LogLevel::warn << " " << std::hex << 255 << std::dec << " " << 7 << ' ' << 1.5;
    logger.infoStream() << std::setw(4) << std::setfill('0') << 42;
    // std::endl puts a line break into the text of the record, and the capture keeps it.
    logger.errorStream() << "two" << std::endl;
    EXPECT_EQ(own->messages(),
              (std::vector<std::string>{"[info] LoggerTest.Format: ", "[info] LoggerTest.Format: warn ff 7 1.5",
                                        "[info] LoggerTest.Format: 0042", "[error] LoggerTest.Format: two\n"}));
}

// Sets a flag of the test when it is formatted, which reveals whether an insertion was really
// carried out.
struct Tattletale {
    bool* formatted;
};
std::ostream& operator<<(std::ostream& out, const Tattletale& value) {
    *value.formatted = true;
    return out << "tattled";
}

TEST_F(LoggerTest, FilteredCallsAllocateAndFormatNothing) {
    Logger logger = loggerAt("LoggerTest.Quiet", LogLevel::error);
    // 100 characters exceed the internal buffer of common std::string implementations, so a copy
    // of the text would allocate and be counted.
    const std::string text(100, 'x');
    bool formatted = false;
    std::size_t allocations = 0;
    {
        // The logger and the text exist before counting starts, and the checks run after it ends,
        // so only the filtered calls are measured.
        AllocationCounter counter;
        logger.debug(text);
        logger.debugStream() << text << 42 << 3.25 << "literal" << std::hex << Tattletale{&formatted} << std::endl;
        logger.warnStream() << LogLevel::info;
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_FALSE(formatted);
    EXPECT_TRUE(own->messages().empty());
}

TEST_F(LoggerTest, NullStreamerWritesNothing) {
    Logger logger = loggerAt("LoggerTest.Nowhere", LogLevel::trace);
    // Without a streamer the record is dropped and does not fall back to the main one, which is
    // why both captures are checked.
    logger.setStreamer(nullptr, false);
    logger.error("text");
    logger.errorStream() << "stream";
    logger.logStream(LogLevel::error) << "always";
    EXPECT_TRUE(own->messages().empty());
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(LoggerTest, SubLoggerAppendsOneDotAndTheSuffix) {
    Logger a = manager.getLogger("SubTestA");
    EXPECT_EQ(a.getSubLogger("x").getName(), "SubTestA.x");
    Logger ab = manager.getLogger("SubTestA.b");
    EXPECT_EQ(ab.getSubLogger("x").getName(), "SubTestA.b.x");
}

TEST_F(LoggerTest, OnlyTheOwningLoggerDeletesItsStreamer) {
    auto observed = std::make_shared<LogCapture>();
    std::weak_ptr<LogCapture> alive = observed;
    auto* owned = new Streamer();
    owned->addSink(observed, LogLevel::trace);
    // From here on the streamer holds the only strong reference to the sink, so the weak pointer
    // expires exactly when the streamer is deleted.
    observed.reset();
    {
        Logger owner = manager.addLogger("LoggerTest.Owner", LogLevel::trace);
        owner.setStreamer(owned, true);
        {
            Logger copy(owner);
            Logger assigned = manager.getLogger("LoggerTest.Other");
            // Neither copy construction nor assignment passes on ownership. Both loggers end with
            // this block and have to leave the streamer alive for its owner.
            assigned = owner;
            copy.info("through the copy");
        }
        EXPECT_FALSE(alive.expired());
        owner.info("after the copies");
        // One record came through the copy and one through the owner, so both used the same
        // streamer.
        EXPECT_EQ(alive.lock()->messages().size(), 2u);
    }
    EXPECT_TRUE(alive.expired());
}

TEST_F(LoggerTest, DefaultLoggerIsLog) {
    Logger logger;
    EXPECT_EQ(logger.getName(), "Log");
    LoggedComponent component;
    EXPECT_EQ(component.getLogger().getName(), "Log");
    LoggedComponent named("LoggerTest.Component");
    EXPECT_EQ(named.getLogger().getName(), "LoggerTest.Component");
    LoggedComponent copied(named);
    EXPECT_EQ(copied.getLogger().getName(), "LoggerTest.Component");
    copied.setLogger(logger);
    EXPECT_EQ(copied.getLogger().getName(), "Log");
}

}  // namespace
