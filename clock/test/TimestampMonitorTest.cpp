/*
 * Tests how the timestamp monitor turns a frequency setting into a period, and how its running
 * loop emits clock beats, refuses settings and stops. The settings cases load values into a
 * monitor that is never started and read the period back, or call the free reader function
 * directly. The running cases connect a subscriber, start the monitor, and block on a condition
 * variable or a promise until a beat arrives, so no fixed sleep decides the outcome. Warnings and
 * errors are checked through the process-wide LogCapture, which has to be cleared before its
 * counts mean anything.
 */
#include <clock/SimulationClock.h>
#include <clock/TimestampMonitor.h>

#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using varnello::Clock;
using varnello::SettingsManager;
using varnello::SimulationClock;
using varnello::clock::modules::TimestampMonitor;

namespace {

// Collects the beats of a monitor and lets the test wait for a number of them.
class BeatCollector {
public:
    void operator()(std::uint64_t beat) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            beats_.push_back(beat);
        }
        // Notifying after the lock is released lets the woken waiter take the mutex at once.
        changed_.notify_all();
    }

    // Returns a copy of the beats so far, taken under the lock. After 10 s without enough beats it
    // returns fewer than count, so callers must check the size before they index. The predicate
    // also covers beats that arrived before the call.
    std::vector<std::uint64_t> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return beats_.size() >= count; });
        return beats_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> beats_;
};

class TimestampMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }
};

}  // namespace

TEST_F(TimestampMonitorTest, RequiresAClock) {
    try {
        TimestampMonitor monitor(nullptr);
        ADD_FAILURE() << "built without a clock";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Timestamp monitor requires a clock");
    }
}

// The period is 1000 divided by the frequency in whole milliseconds: 3 Hz gives 333, and 5000 Hz
// would give 0 and is raised to 1. Zero and negative values keep the 50 ms default with a warning,
// while a missing key keeps it silently.
TEST_F(TimestampMonitorTest, FrequencyBecomesAWholeMillisecondPeriodOfAtLeastOne) {
    struct Case {
        const char* frequency;  // null: key missing
        std::int64_t periodMs;
        bool warning;
    };
    const Case cases[] = {
        {"20", 50, false}, {"3", 333, false}, {"1000", 1, false},   {"5000", 1, false},
        {"0", 50, true},   {"-5", 50, true},  {nullptr, 50, false},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the count below is 0 or 1 for this case alone.
        LogCapture::instance().clear();
        TimestampMonitor monitor(std::make_shared<Clock>());
        SettingsManager settings;
        if (c.frequency) {
            settings.set<std::string>("frequency", c.frequency);
        }
        monitor.loadSettings(settings);
        EXPECT_EQ(monitor.settings().period.count(), c.periodMs) << (c.frequency ? c.frequency : "missing");
        EXPECT_EQ(LogCapture::instance().count("Invalid timestamp monitor frequency of "), c.warning ? 1u : 0u);
    }
    LogCapture::instance().clear();
    TimestampMonitor monitor(std::make_shared<Clock>());
    SettingsManager settings;
    settings.set<int>("frequency", -2);
    // The fallback named in the warning comes from the current period, not from a constant: 1000 /
    // 333 is 3 Hz, which gives 333 ms again.
    monitor.loadSettings(TimestampMonitor::Settings{333ms});
    monitor.loadSettings(settings);
    EXPECT_EQ(LogCapture::instance().count(
                  "Invalid timestamp monitor frequency of -2 Hz. Using default frequency of 3 Hz instead"),
              1u);
    EXPECT_EQ(monitor.settings().period, 333ms);

    for (const auto period : {0ms, -5ms}) {
        monitor.loadSettings(TimestampMonitor::Settings{period});
        EXPECT_EQ(monitor.settings().period, 1ms) << period.count();
    }

    // A period above one second has no whole default frequency: without a valid key it stays.
    struct LongPeriodCase {
        const char* frequency;  // null: key missing
        std::int64_t periodMs;
    };
    // For 2000 ms the whole frequency would be 1000 / 2000 = 0, which cannot be turned back into a
    // period.
    const LongPeriodCase longPeriodCases[] = {{nullptr, 2000}, {"0", 2000}, {"4", 250}};
    for (const auto& c : longPeriodCases) {
        SettingsManager longPeriod;
        if (c.frequency) {
            longPeriod.set<std::string>("frequency", c.frequency);
        }
        // Set again for each case, because a valid key such as "4" replaces the period with 250
        // ms.
        monitor.loadSettings(TimestampMonitor::Settings{2000ms});
        monitor.loadSettings(longPeriod);
        EXPECT_EQ(monitor.settings().period.count(), c.periodMs) << (c.frequency ? c.frequency : "missing");
    }
}

TEST_F(TimestampMonitorTest, TheReaderStartsFromTheGivenRecordNotFromAMonitor) {
    struct Case {
        const char* name;
        std::chrono::milliseconds current;
        int frequency;  // 0 or less: refused
        std::chrono::milliseconds period;
    };
    const Case cases[] = {
        {"a frequency gives its period", 333ms, 4, 250ms},
        {"a refused frequency keeps the current period", 333ms, -1, 333ms},
        {"a current period below 1 ms counts as 1 ms", 0ms, -1, 1ms},
        {"above 1000 Hz the record says 0 ms; the monitor floors it", 50ms, 5000, 0ms},
    };
    for (const Case& c : cases) {
        SettingsManager store;
        store.set<int>("frequency", c.frequency);
        // No using-declaration names this function; argument-dependent lookup finds it through its
        // argument types.
        const auto read = readTimestampMonitorSettings(store, TimestampMonitor::Settings{c.current}, Logger());
        EXPECT_EQ(read.period, c.period) << c.name;
    }
}

TEST_F(TimestampMonitorTest, EmitsTheClockBeatUntilStoppedAndRefusesSettingsMeanwhile) {
    auto clock = std::make_shared<Clock>();
    TimestampMonitor monitor(clock);
    monitor.loadSettings(TimestampMonitor::Settings{1ms});
    BeatCollector collector;
    monitor.connect([&](std::uint64_t beat) { collector(beat); });
    monitor.start();
    const auto beats = collector.waitFor(3);
    ASSERT_GE(beats.size(), 3u);
    for (std::size_t i = 1; i < beats.size(); ++i) {
        // Equal neighbours are accepted: beats may repeat but must not go backwards.
        EXPECT_GE(beats[i], beats[i - 1]);
    }

    // Both overloads of loadSettings are tried while the loop runs, hence the two log entries
    // expected below.
    monitor.loadSettings(TimestampMonitor::Settings{7ms});
    SettingsManager settings;
    settings.set<int>("frequency", 10);
    monitor.loadSettings(settings);
    EXPECT_EQ(monitor.settings().period, 1ms);
    EXPECT_EQ(LogCapture::instance().count("Timestamp monitor cannot load settings while running"), 2u);
    monitor.stop();
    monitor.loadSettings(TimestampMonitor::Settings{7ms});
    EXPECT_EQ(monitor.settings().period, 7ms);
}

TEST_F(TimestampMonitorTest, StopReleasesAPausedClockAndRestoresItsBlockLimit) {
    for (const auto limit : {Clock::Duration(0), Clock::Duration(7ms)}) {
        auto clock = std::make_shared<SimulationClock>();
        clock->start(true);
        clock->limitBlocks(limit);
        TimestampMonitor monitor(clock);
        BeatCollector collector;
        monitor.connect([&](std::uint64_t beat) { collector(beat); });
        monitor.start();
        ASSERT_GE(collector.waitFor(1).size(), 1u);
        // With no limit the loop now waits on the paused clock until stop releases it.
        monitor.stop();
        EXPECT_EQ(clock->blockLimit(), limit);
    }
}

TEST_F(TimestampMonitorTest, SubscriberExceptionIsRethrownByStopAndLoggedByTheDestructor) {
    auto clock = std::make_shared<Clock>();
    // Signals the promise before throwing, so the test knows the subscriber ran. A promise can be
    // set just once: a second call would throw std::future_error, which is not a
    // std::runtime_error.
    const auto failingSubscriber = [](std::promise<void>& called) {
        return [&called](std::uint64_t) {
            called.set_value();
            throw std::runtime_error("subscriber failed");
        };
    };
    {
        // Declared before the monitor and so destroyed after it, because the subscriber keeps a
        // reference to the promise.
        std::promise<void> called;
        TimestampMonitor monitor(clock);
        monitor.connect(failingSubscriber(called));
        monitor.start();
        ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_THROW(monitor.stop(), std::runtime_error);
        EXPECT_EQ(clock->blockLimit(), 0ns);
        // Stopped: a second stop has nothing to report.
        EXPECT_NO_THROW(monitor.stop());
    }
    // An exception already handed to the caller by stop must not be logged as well.
    EXPECT_EQ(LogCapture::instance().count("subscriber failed"), 0u);
    {
        std::promise<void> called;
        TimestampMonitor monitor(clock);
        monitor.connect(failingSubscriber(called));
        monitor.start();
        // The block ends without a stop, so the destructor meets the pending exception and logs it
        // instead of letting it escape.
        ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    EXPECT_EQ(LogCapture::instance().count("subscriber failed"), 1u);
    EXPECT_EQ(clock->blockLimit(), 0ns);
}
