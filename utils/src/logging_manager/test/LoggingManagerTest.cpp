/*
 * Checks the manager's registry of loggers, the records it writes about new entries, and the sinks
 * of its main streamer. A logger requested for the first time is entered with the level of its
 * nearest registered ancestor, or with notset if it has none. The manager is shared by the whole
 * process and its entries outlast a test, so the tests register names of their own.
 */
#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>

#include "LogTestSupport.h"

namespace {

using LoggingManagerTest = ManagerTest;

TEST_F(LoggingManagerTest, NewLoggerTakesTheLevelOfItsNearestRegisteredAncestor) {
    manager.setDefaultLogLevel(LogLevel::debug);
    // addLogger writes no record here, so the capture below lists only the entries that getLogger
    // created.
    manager.addLogger("MgrA", LogLevel::warn);
    manager.addLogger("MgrA.b.c.d", LogLevel::error);
    // MgrA.b is not registered, so the search goes on up to MgrA and finds warn. The error level
    // of MgrA.b.c.d does not count, as it lies below the requested name.
    EXPECT_EQ(manager.getLogger("MgrA.b.c").getLevel(), LogLevel::warn);
    EXPECT_EQ(manager.getLogger("MgrA.b.c.d.e").getLevel(), LogLevel::error);
    EXPECT_EQ(manager.getLogger("MgrA.b.c.x").getLevel(), LogLevel::warn);  // from MgrA.b.c, now registered
    // Without an ancestor the entry stays at notset, so that it follows later changes of the
    // default. The record nevertheless names debug, the default at this moment.
    EXPECT_EQ(manager.getLogger("MgrX").getLevel(), LogLevel::notset);
    EXPECT_EQ(manager.getLogger("MgrX.y").getLevel(), LogLevel::notset);
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{
                                       "[debug] LoggingManager: Add logger for MgrA.b.c: warn (from MgrA)",
                                       "[debug] LoggingManager: Add logger for MgrA.b.c.d.e: error (from MgrA.b.c.d)",
                                       "[debug] LoggingManager: Add logger for MgrA.b.c.x: warn (from MgrA.b.c)",
                                       "[debug] LoggingManager: Add logger for MgrX: debug (from default)",
                                       // an ancestor at notset names the text of the default level
                                       "[debug] LoggingManager: Add logger for MgrX.y: debug (from MgrX)",
                                   }));
}

TEST_F(LoggingManagerTest, SecondRequestReturnsTheSameEntryWithoutARecord) {
    manager.setDefaultLogLevel(LogLevel::debug);
    Logger& first = manager.getLogger("MgrSame");
    Logger& second = manager.getLogger("MgrSame");
    // Equal addresses show that callers get the registered entry itself and not a copy.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(capture->messages().size(), 1u);
}

TEST_F(LoggingManagerTest, ManagerRecordsFollowTheDefaultLevel) {
    manager.getLogger("MgrQuiet");  // default info: the manager's debug record is filtered
    EXPECT_TRUE(capture->messages().empty());
}

TEST_F(LoggingManagerTest, AddLoggerResetsTheEntryButNotTheCopiesMadeBefore) {
    Logger before = manager.addLogger("MgrReset", LogLevel::error);
    manager.addLogger("MgrReset", LogLevel::trace);
    EXPECT_EQ(before.getLevel(), LogLevel::error);
    EXPECT_EQ(manager.getLogger("MgrReset").getLevel(), LogLevel::trace);
    Logger after = manager.getLogger("MgrReset");
    after.trace("now");
    // The copy still has the error threshold from before the second addLogger, so this record is
    // dropped.
    before.trace("not");
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"[trace] MgrReset: now"}));
}

TEST_F(LoggingManagerTest, SinksOfTheMainStreamerCanBeReplaced) {
    auto errors = std::make_shared<LogCapture>();
    manager.addSink(errors, LogLevel::error);
    Logger logger = manager.addLogger("MgrSinks", LogLevel::trace);
    logger.warn("w");
    logger.error("e");
    // This removes both sinks, so the error record after it reaches neither capture.
    manager.clearSinks();
    logger.error("gone");
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"[warn] MgrSinks: w", "[error] MgrSinks: e"}));
    EXPECT_EQ(errors->messages(), (std::vector<std::string>{"[error] MgrSinks: e"}));
}

TEST_F(LoggingManagerTest, SetLoggerRedirectsTheManagersOwnRecords) {
    manager.setDefaultLogLevel(LogLevel::debug);
    Streamer elsewhere;
    auto other = std::make_shared<LogCapture>();
    elsewhere.addSink(other, LogLevel::trace);
    Logger redirected = manager.getLogger("LoggingManager");
    // Only this copy is redirected; the registered entry keeps the main streamer and can be put
    // back below.
    redirected.setStreamer(&elsewhere, false);
    manager.setLogger(redirected);
    manager.getLogger("MgrRedirected");
    // The other streamer ends with this test, so the manager has to return to its registered
    // logger before that.
    manager.setLogger(manager.getLogger("LoggingManager"));
    EXPECT_TRUE(capture->messages().empty());
    EXPECT_EQ(other->messages(),
              (std::vector<std::string>{"[debug] LoggingManager: Add logger for MgrRedirected: debug (from default)"}));
}

}  // namespace
