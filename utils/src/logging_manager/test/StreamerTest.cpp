/*
 * Sends messages through a Streamer and checks which sinks get them, in which order and with what
 * level text and time. JournalSink writes to a vector shared by several sinks, which shows the
 * order between them, while LogCapture keeps the lines of one sink with their times. One test runs
 * a real OstreamSink to check the finished text, and the last checks which strategy classes the
 * factories make.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <iomanip>
#include <memory>
#include <regex>
#include <sstream>

#include <logging_manager/OstreamSink.h>
#include <logging_manager/Streamer.h>

#include "LogTestSupport.h"

namespace {

// Sinks that note their name in one shared journal, to see which sink got what and in which order.
class JournalSink : public StreamerSink {
public:
    // The journal is held by reference, so it must outlive the sink; the tests declare it before
    // the streamer.
    JournalSink(std::string name, std::vector<std::string>& journal) : name(std::move(name)), journal(journal) {}
    void sink(const std::string&, const std::string& levelText, const std::string& text) override {
        journal.push_back(name + " " + levelText + " " + text);
    }

private:
    std::string name;
    std::vector<std::string>& journal;
};

// timegm takes the fields as UTC, where mktime would apply the local time zone and shift the
// result. The fields start at zero because get_time fills in just those the format names.
std::time_t parseUtc(const std::string& text) {
    std::tm parts{};
    std::istringstream input(text);
    input >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
    return timegm(&parts);
}

TEST(StreamerTest, ConsoleLineIsUtcTimeLevelInBracketsNameAndText) {
    std::ostringstream out;
    Streamer streamer;
    // The stamp has whole seconds, as std::time does, so it must lie between the two readings,
    // ends included.
    const std::time_t before = std::time(nullptr);
    {
        auto sink = std::make_shared<OstreamSink>(LogStrategy::logger, &out, false, 128);
        streamer.addSink(sink, LogLevel::trace);
        streamer.stream("SettingsManager: text", LogLevel::info);
        streamer.stream("Tracker.Kalman: second", LogLevel::error);
        // Gives up the streamer's reference; the local one goes at the end of the scope. With both
        // gone the sink is destroyed and its queued lines are in the stream before it is read.
        streamer.reset();
    }
    const std::time_t after = std::time(nullptr);
    const std::string written = out.str();
    const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \[info\] SettingsManager: text\n)"
                          R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \[error\] Tracker\.Kalman: second\n)");
    std::smatch match;
    // The whole text has to match, so an extra line fails too. Stops here on failure, since
    // match[1] would hold no time to parse.
    ASSERT_TRUE(std::regex_match(written, match, line)) << written;
    const std::time_t stamped = parseUtc(match[1]);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

TEST(StreamerTest, SinksGetExactlyTheMessagesAtOrAboveTheirLevelInLevelOrder) {
    std::vector<std::string> journal;
    Streamer streamer;
    streamer.stream("nobody listens", LogLevel::error);
    // Added first but expected last: sinks are served from the lowest level up, and those of equal
    // level in the order they were added. The debug message is below all three and reaches none.
    streamer.addSink(std::make_shared<JournalSink>("E", journal), LogLevel::error);
    streamer.addSink(std::make_shared<JournalSink>("I1", journal), LogLevel::info);
    streamer.addSink(std::make_shared<JournalSink>("I2", journal), LogLevel::info);
    streamer.stream("d", LogLevel::debug);
    streamer.stream("w", LogLevel::warn);
    streamer.stream("e", LogLevel::error);
    EXPECT_EQ(journal, (std::vector<std::string>{"I1 warn w", "I2 warn w", "I1 error e", "I2 error e", "E error e"}));
}

TEST(StreamerTest, NotsetMessageReachesEverySinkWithTheDefaultLevelText) {
    // The default level belongs to the process-wide manager, not to this streamer. It supplies the
    // text "debug" for the notset message, which even the sink at error receives.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    std::vector<std::string> journal;
    Streamer streamer;
    streamer.addSink(std::make_shared<JournalSink>("T", journal), LogLevel::trace);
    streamer.addSink(std::make_shared<JournalSink>("E", journal), LogLevel::error);
    streamer.stream("n", LogLevel::notset);
    // Set before the check so that debug does not carry over into later tests.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::info);
    EXPECT_EQ(journal, (std::vector<std::string>{"T debug n", "E debug n"}));
}

TEST(StreamerTest, SyslogStrategyLeavesTheTimeEmpty) {
    Streamer streamer;
    auto capture = std::make_shared<LogCapture>();
    streamer.addSink(capture, LogLevel::trace);
    streamer.stream("A: stamped", LogLevel::info);
    // Changing the strategy keeps the sinks: the capture was added once and receives all three
    // messages.
    streamer.resetStrategy(LogStrategy::syslog);
    streamer.stream("A: plain", LogLevel::info);
    streamer.resetStrategy(LogStrategy::rolling);
    streamer.stream("A: stamped again", LogLevel::info);
    const std::vector<std::string> lines = capture->lines();
    ASSERT_EQ(lines.size(), 3u);
    // "YYYY-MM-DD HH:MM:SS" has 10 + 1 + 8 = 19 characters. With an empty time, the next line
    // starts at the separating space.
    EXPECT_EQ(lines[0].size(), 19u + std::string(" [info] A: stamped").size());
    EXPECT_EQ(lines[1], " [info] A: plain");
    EXPECT_EQ(capture->times()[2].size(), 19u);
}

TEST(StreamerTest, ResetDropsEverySinkAndDestroysThoseNobodyElseHolds) {
    Streamer streamer;
    auto kept = std::make_shared<LogCapture>();
    auto dropped = std::make_shared<LogCapture>();
    // Watches the sink without keeping it alive. Once the test drops its own reference, the
    // streamer's is the last one.
    std::weak_ptr<LogCapture> droppedAlive = dropped;
    streamer.addSink(kept, LogLevel::trace);
    streamer.addSink(dropped, LogLevel::trace);
    dropped.reset();
    streamer.reset();
    EXPECT_TRUE(droppedAlive.expired());
    streamer.stream("after reset", LogLevel::error);
    EXPECT_TRUE(kept->messages().empty());
}

TEST(StrategyFactories, UnknownKindsMeanLogger) {
    EXPECT_NE(dynamic_cast<StreamerStrategySyslog*>(makeStreamerStrategy(LogStrategy::syslog).get()), nullptr);
    EXPECT_NE(dynamic_cast<StreamerStrategyRolling*>(makeStreamerStrategy(LogStrategy::rolling).get()), nullptr);
    auto other = makeStreamerStrategy(static_cast<LogStrategy>(7));
    EXPECT_NE(dynamic_cast<StreamerStrategyLogger*>(other.get()), nullptr);
    // The cast above would also succeed for a class derived from the logger strategy, so this
    // rules out the rolling one.
    EXPECT_EQ(dynamic_cast<StreamerStrategyRolling*>(other.get()), nullptr);
    EXPECT_NE(dynamic_cast<OstreamSinkStrategySyslog*>(makeOstreamSinkStrategy(LogStrategy::syslog).get()), nullptr);
    EXPECT_NE(dynamic_cast<OstreamSinkStrategyRolling*>(makeOstreamSinkStrategy(LogStrategy::rolling).get()), nullptr);
    EXPECT_NE(dynamic_cast<OstreamSinkStrategyLogger*>(makeOstreamSinkStrategy(static_cast<LogStrategy>(-1)).get()),
              nullptr);
}

}  // namespace
