#include <clock/SimulationClock.h>

#include "RealTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <thread>

using namespace std::chrono_literals;
using varnello::Clock;
using varnello::SimulationClock;

TEST(SimulationClockTest, NewClockIsPausedAtZero) {
    SimulationClock clock;
    EXPECT_TRUE(clock.paused());
    EXPECT_EQ(clock.getReplayFactor(), 1.0);
    EXPECT_EQ(clock.getSimulationDuration(), 0ns);
    EXPECT_EQ(clock.currentTime().time_since_epoch(), 0ns);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(clock.getSimulationDuration(), 0ns);
}

TEST(SimulationClockTest, RunsAtTheFactorAndStandsStillWhilePaused) {
    SimulationClock clock;
    clock.setReplayFactor(2.0);
    const auto real = realTimeOf([&] {
        clock.start(false);
        std::this_thread::sleep_for(100ms);
        clock.pause();
    });
    const auto simulated = clock.getSimulationDuration();
    EXPECT_GE(simulated, 200ms);
    EXPECT_LE(simulated, 2 * real);

    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clock.getSimulationDuration(), simulated);
    // A second pause changes nothing.
    clock.pause();
    EXPECT_EQ(clock.getSimulationDuration(), simulated);
    EXPECT_TRUE(clock.paused());
}

TEST(SimulationClockTest, AdvanceAddsExactlyWhilePausedAndIsRefusedWhileRunning) {
    SimulationClock clock;
    clock.advance(5s);
    EXPECT_EQ(clock.getSimulationDuration(), 5s);
    clock.advance(1ns);
    EXPECT_EQ(clock.getSimulationDuration(), 5s + 1ns);

    clock.resume();
    clock.pause();
    const auto before = clock.getSimulationDuration();
    clock.resume();
    try {
        clock.advance(1s);
        ADD_FAILURE() << "advance while running did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot advance clock while unpaused");
    }
    EXPECT_FALSE(clock.paused());
    clock.pause();
    EXPECT_LT(clock.getSimulationDuration(), before + 1s);
}

TEST(SimulationClockTest, SecondResumeKeepsTheRunningSegment) {
    SimulationClock clock;
    clock.resume();
    std::this_thread::sleep_for(20ms);
    clock.resume();
    EXPECT_GE(clock.getSimulationDuration(), 20ms);
    EXPECT_FALSE(clock.paused());
}

TEST(SimulationClockTest, FactorChangeKeepsTheTimeSoFarAndStoresWhilePaused) {
    SimulationClock clock;
    clock.setReplayFactor(0.25);
    EXPECT_EQ(clock.getReplayFactor(), 0.25);
    EXPECT_EQ(clock.getSimulationDuration(), 0ns);

    clock.setReplayFactor(1.0);
    clock.start(false);
    std::this_thread::sleep_for(40ms);
    const auto beforeChange = clock.getSimulationDuration();
    std::chrono::nanoseconds afterChange;
    const auto real = realTimeOf([&] {
        clock.setReplayFactor(0.5);
        afterChange = clock.getSimulationDuration();
        std::this_thread::sleep_for(40ms);
        clock.pause();
    });
    EXPECT_GE(afterChange, beforeChange);
    const auto grown = clock.getSimulationDuration() - afterChange;
    EXPECT_GE(grown, 20ms);
    EXPECT_LE(grown, real / 2 + 1ms);
}

TEST(SimulationClockTest, FactorsBeyondTheRangeHoldTheTimeAtItsEnds) {
    struct Case {
        double factor;
        Clock::Duration expected;
    };
    const Case cases[] = {
        {std::numeric_limits<double>::infinity(), Clock::Duration::max()},
        {1e300, Clock::Duration::max()},
        {-std::numeric_limits<double>::infinity(), Clock::Duration::min()},
        {std::numeric_limits<double>::quiet_NaN(), 0ns},
    };
    for (const auto& c : cases) {
        SimulationClock clock;
        clock.setReplayFactor(c.factor);
        clock.start(false);
        std::this_thread::sleep_for(1ms);
        EXPECT_EQ(clock.getSimulationDuration(), c.expected) << c.factor;
        clock.currentTime();
        clock.durationSinceReferenceTime();
        clock.pause();
        EXPECT_EQ(clock.getSimulationDuration(), c.expected) << c.factor;
        // Once at an end, further steps stay there.
        clock.advance(c.expected < 0ns ? -1s : 1s);
        EXPECT_EQ(clock.getSimulationDuration(), c.expected == 0ns ? 1s : c.expected) << c.factor;
    }
}

TEST(SimulationClockTest, ResetKeepsStateAndFactor) {
    for (const bool running : {false, true}) {
        SimulationClock clock;
        clock.setReplayFactor(3.0);
        clock.advance(2s);
        clock.start(!running);
        clock.reset();
        EXPECT_EQ(clock.paused(), !running);
        EXPECT_EQ(clock.getReplayFactor(), 3.0);
        EXPECT_LT(clock.getSimulationDuration(), 1s);
        clock.pause();
    }
}

TEST(SimulationClockTest, StartKeepsTheSimulatedTimeAndReanchorsTheOrigin) {
    SimulationClock clock;
    clock.advance(3s);
    const auto before = Clock::monotonicNow();
    clock.start(true);
    EXPECT_TRUE(clock.paused());
    EXPECT_EQ(clock.getSimulationDuration(), 3s);
    const auto origin = clock.getReferenceTime();
    EXPECT_GE(origin, before);
    EXPECT_EQ(clock.currentTime(), origin + 3s);
    EXPECT_EQ(clock.durationSinceReferenceTime(), 3s);
}

TEST(SimulationClockTest, EpochsLieOnTheSimulatedTimeLine) {
    SimulationClock clock;
    clock.start(true);
    clock.setEpoch("lidar1", 1s);
    EXPECT_EQ(clock.getEpoch("lidar1"), clock.getReferenceTime() - 1s);
    clock.advance(4s);
    EXPECT_EQ(clock.durationSinceEpoch("lidar1"), 5s);
}

TEST(SimulationClockTest, BlockWaitsInSimulatedTime) {
    SimulationClock clock;
    clock.setReplayFactor(10.0);
    clock.start(false);
    const auto startSim = clock.getSimulationDuration();
    const auto real = realTimeOf([&] { clock.block(1s); });
    EXPECT_GE(clock.getSimulationDuration() - startSim, 1s);
    EXPECT_GE(real, 100ms - 1ms);
    EXPECT_LT(real, 900ms);
}

TEST(SimulationClockTest, BlockWithoutPositiveFactorReturnsAtOnce) {
    for (const double factor : {0.0, -1.0}) {
        SimulationClock clock;
        clock.setReplayFactor(factor);
        clock.start(false);
        EXPECT_LT(realTimeOf([&] { clock.block(10s); }), 5s) << factor;
    }
}

TEST(SimulationClockTest, PausedBlockReturnsOnlyOnceSimulatedTimeHasPassed) {
    SimulationClock clock;
    clock.start(true);
    auto waiter = std::async(std::launch::async, [&] {
        clock.block(30ms);
        return clock.getSimulationDuration();
    });
    std::this_thread::sleep_for(20ms);
    clock.resume();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_GE(waiter.get(), 30ms);
}

TEST(SimulationClockTest, FactorChangeWakesWaiters) {
    SimulationClock clock;
    clock.setReplayFactor(0.001);
    clock.start(false);
    // At this factor the wait would take 100 s of real time.
    auto waiter = std::async(std::launch::async, [&] { clock.block(100ms); });
    std::this_thread::sleep_for(5ms);
    clock.setReplayFactor(1000.0);
    EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
}

// The handshake of a stepped driver: a loop that waits one period per tick on a paused clock is
// woken by the factor's notification once its deadline has been stepped past, and the count of
// waits begun tells the driver that it is back in its next wait; a wake before the step leaves it
// waiting.
TEST(SimulationClockTest, WaitsBegunCountsEachWaitOfASteppedLoop) {
    SimulationClock clock;
    clock.setReplayFactor(0.001);  // a wait's real-time recheck lies 100 s off
    clock.start(true);
    std::atomic<int> ticks{0};
    std::atomic<bool> running{true};
    std::thread loop([&] {
        while (running) {
            clock.block(100ms);
            ++ticks;
        }
    });
    const auto waitFor = [&clock](std::uint64_t count) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (clock.waitsBegun() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        return clock.waitsBegun();
    };
    ASSERT_EQ(waitFor(1), 1U);
    clock.setReplayFactor(0.001);  // woken before its deadline: it waits on
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ticks.load(), 0);
    EXPECT_EQ(clock.waitsBegun(), 1U);
    for (std::uint64_t step = 1; step <= 3; ++step) {
        clock.advance(100ms);
        clock.setReplayFactor(0.001);
        EXPECT_EQ(waitFor(step + 1), step + 1);
        EXPECT_EQ(ticks.load(), static_cast<int>(step));
    }
    running = false;
    clock.limitBlocks(1ms);
    loop.join();
}

namespace {

// Spins (no sleep: a driver that steps the moment it sees the count) until done holds or 10 s pass.
template <class Done>
bool spinUntil(const Done& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A replay clock whose waits can be woken with nothing changed, as a spurious wake-up does.
class StrayWakeClock : public SimulationClock {
public:
    void strayWake() const { blockCondition_.notify_all(); }
};

}  // namespace

// The stepped driver's handshake as the end-to-end harness drives it, many times over: it waits
// for the count of waits to rise past what it read before its wake, then at once steps the clock
// past the new deadline, which may be before the loop is asleep, and (in one case) a stray wake-up
// follows the step. The loop must tick at the driver's wakes only: a wait that ended at the step
// or the stray wake-up would leave the next wake nothing to end, and the count would not rise.
TEST(SimulationClockTest, ASteppedLoopTicksAtTheDriversWakesOnly) {
    struct Case {
        const char* name;
        bool strayWake;
    };
    constexpr std::uint64_t steps = 2000;
    for (const Case& c : {Case{"stepped at once", false}, Case{"and a stray wake-up", true}}) {
        StrayWakeClock clock;
        clock.setReplayFactor(0.001);  // a wait's real-time recheck lies 100 s off
        clock.start(true);
        std::atomic<std::uint64_t> wakes{0};
        std::atomic<std::uint64_t> early{0};
        std::atomic<bool> running{true};
        std::thread loop([&] {
            std::uint64_t ticks = 0;
            while (running) {
                clock.block(100ms);
                if (running && ++ticks > wakes.load()) {
                    ++early;
                }
            }
        });
        bool back = spinUntil([&] { return clock.waitsBegun() == 1; });
        std::uint64_t step = 0;
        while (back && step < steps) {
            ++step;
            clock.advance(100ms);
            if (c.strayWake) {
                clock.strayWake();
                // Room for a wait that wrongly ends at the stray wake-up to count its next wait
                // before the driver reads the count (on any speed of machine it may or may not).
                for (int i = 0; i < 100; ++i) {
                    std::this_thread::yield();
                }
            }
            const std::uint64_t begun = clock.waitsBegun();
            ++wakes;
            clock.setReplayFactor(0.001);
            back = spinUntil([&] { return clock.waitsBegun() > begun; });
        }
        EXPECT_TRUE(back) << c.name << ": the loop did not come back to its wait at step " << step;
        EXPECT_EQ(early.load(), 0U) << c.name;
        EXPECT_EQ(clock.waitsBegun(), steps + 1) << c.name;
        running = false;
        clock.limitBlocks(1ms);
        loop.join();
    }
}

TEST(SimulationClockTest, BlockLimitReleasesAPausedWait) {
    struct Case {
        bool paused;
        Clock::Duration request;
    };
    // The longest request on a running clock: the target stops at the end of the time line
    // instead of wrapping.
    const Case cases[] = {{true, 1000s}, {false, Clock::Duration::max()}};
    for (const auto& c : cases) {
        SimulationClock clock;
        clock.start(c.paused);
        auto waiter = std::async(std::launch::async, [&] { return realTimeOf([&] { clock.block(c.request); }); });
        EXPECT_EQ(waiter.wait_for(5ms), std::future_status::timeout) << c.paused;
        clock.limitBlocks(50ms);
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << c.paused;
        EXPECT_LT(waiter.get(), 5s) << c.paused;
        // Later waits are short real-time waits while the limit holds.
        EXPECT_LT(realTimeOf([&] { clock.block(c.request); }), 5s) << c.paused;
    }
}
