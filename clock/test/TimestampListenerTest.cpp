/*
 * Checks how the listener turns stamps into epochs, smooths them, reports jumps and replaces bad
 * weights. The fixture's clock is paused and moves only when a test advances it, so the expected
 * offsets can be worked out by hand. The tests feed stamps through slot, read the result back from
 * the clock's epochs, and count log lines for the warnings and jump messages.
 */
#include <clock/SimulationClock.h>
#include <clock/TimestampListener.h>

#include <logging_manager/testing/LogCapture.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using varnello::Clock;
using varnello::SimulationClock;
using varnello::TimestampListener;

namespace {

// A paused simulation clock makes the clock's reading, and so every offset, exact.
class TimestampListenerTest : public ::testing::Test {
protected:
    // Lines logged by earlier tests would spoil the counts, so the capture is emptied first. The
    // argument true starts the clock paused.
    void SetUp() override {
        LogCapture::instance().clear();
        clock->start(true);
    }

    // The source's offset as published on the clock: its epoch minus the reference time.
    std::int64_t offsetOf(const std::string& name) const {
        return (clock->getEpoch(name) - clock->getReferenceTime()).count();
    }

    std::shared_ptr<SimulationClock> clock = std::make_shared<SimulationClock>();
};

constexpr std::int64_t SECOND = 1'000'000'000;

}  // namespace

TEST_F(TimestampListenerTest, FirstSampleSetsTheOffsetExactly) {
    TimestampListener listener(clock, 0.1);
    clock->advance(5s);
    // 5 s elapsed minus a stamp of 2 s gives an offset of 3 s. The first sample is stored whole;
    // the weight of 0.1 plays no part yet.
    listener.slot("lidar1", 2 * SECOND);
    EXPECT_EQ(offsetOf("lidar1"), 3 * SECOND);
    EXPECT_EQ(clock->getEpoch("lidar1"), clock->getReferenceTime() + 3s);
    // The source's stamps now map onto the clock's time line.
    EXPECT_EQ(clock->durationSinceReferenceTime("lidar1", 2s), 5s);
    EXPECT_FALSE(clock->epochIsSet("lidar2"));
}

TEST_F(TimestampListenerTest, LaterSamplesAreSmoothedAndJumpsReplaceTheOffset) {
    struct Case {
        double weight;
        std::int64_t change;  // of the second sample's offset against the first one
        std::int64_t expected;
        bool jump;
    };
    // With weight 0.1, a change of 9.999 s is still smoothed to 0.9999 s, while 10 s in either
    // direction is a jump and is taken whole. Weight 0 ignores small changes but still follows a
    // jump.
    const Case cases[] = {
        {0.1, SECOND, SECOND / 10, false},
        {0.1, -SECOND, -SECOND / 10, false},
        {0.1, 9'999'000'000, 999'900'000, false},
        {0.1, 10 * SECOND, 10 * SECOND, true},
        {0.1, -10 * SECOND, -10 * SECOND, true},
        {1.0, SECOND, SECOND, false},
        {0.0, SECOND, 0, false},
        {0.0, 10 * SECOND, 10 * SECOND, true},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        // A new listener has no stored offsets, so the first sample of each case starts afresh
        // although the clock still holds the epoch of the case before.
        TimestampListener listener(clock, c.weight);
        const std::string name = "lidar";
        listener.slot(name, 0);
        const std::int64_t first = offsetOf(name);
        // The paused clock's elapsed time does not change between the two calls, so a stamp lower
        // by the change raises the offset by exactly that change.
        listener.slot(name, -c.change);
        // The average is computed in floating point and cut to whole nanoseconds, so it may be off
        // by one.
        EXPECT_NEAR(static_cast<double>(offsetOf(name) - first), static_cast<double>(c.expected), 1.0)
            << c.weight << " " << c.change;
        EXPECT_EQ(LogCapture::instance().count("Detected a jump in the timestamps coming from 'lidar'"),
                  c.jump ? 1u : 0u)
            << c.weight << " " << c.change;
    }
}

TEST_F(TimestampListenerTest, SourcesKeepTheirOwnOffsets) {
    // Weight 1 would let a second sample replace a shared offset completely, so any mixing of the
    // two names would show.
    TimestampListener listener(clock, 1.0);
    clock->advance(10s);
    listener.slot("a", 4 * SECOND);
    listener.slot("b", 7 * SECOND);
    EXPECT_EQ(offsetOf("a"), 6 * SECOND);
    EXPECT_EQ(offsetOf("b"), 3 * SECOND);
}

TEST_F(TimestampListenerTest, WeightOutsideZeroToOneIsLoggedAndReplaced) {
    struct Case {
        double weight;
        double used;
        const char* warning;
    };
    // The values just outside the range also check the number's text: they must not be rounded to
    // 0 or 1 in the warning.
    const Case cases[] = {
        {1.5, 0.1, "Invalid weight of 1.5 given to TimestampListener, using default weight of 0.1 instead"},
        {-0.1, 0.1, "Invalid weight of -0.1 given to TimestampListener, using default weight of 0.1 instead"},
        {-1e-7, 0.1, "Invalid weight of -1e-07 given"},
        {1.0000001, 0.1, "Invalid weight of 1.0000001 given"},
        {0.0, 0.0, nullptr},
        {1.0, 1.0, nullptr},
        {0.25, 0.25, nullptr},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        TimestampListener listener(clock, c.weight);
        EXPECT_EQ(listener.getWeight(), c.used) << c.weight;
        // Counting the common prefix also proves that a valid weight, the ends 0 and 1 included,
        // logs no such warning.
        EXPECT_EQ(LogCapture::instance().count("Invalid weight of "), c.warning ? 1u : 0u) << c.weight;
        if (c.warning) {
            EXPECT_EQ(LogCapture::instance().count(c.warning), 1u) << c.weight;
        }
    }
}

TEST_F(TimestampListenerTest, RequiresAClock) { EXPECT_THROW(TimestampListener(nullptr, 0.1), std::runtime_error); }
