/*
 * Checks the real-time clock: its reference time, its named epochs, the texts of its errors, and
 * its blocking waits with their limit. Since the clock keeps running during a test, readings are
 * mostly bracketed between two others or given a lower and an upper bound, while values set as
 * fixed time points are compared exactly. The waits are timed on the steady clock through
 * realTimeOf, and one test blocks in a second thread so that the limit can be changed during the
 * wait.
 */
#include <clock/Clock.h>

#include "RealTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using varnello::Clock;

TEST(ClockTest, NewClockReadsMonotonicTimeAndHasNoEpochs) {
    const auto before = Clock::monotonicNow();
    Clock clock;
    const auto after = Clock::monotonicNow();
    // The constructor takes the reference time itself, so it must lie between the readings made
    // just before and just after it.
    EXPECT_GE(clock.getReferenceTime(), before);
    EXPECT_LE(clock.getReferenceTime(), after);
    const auto first = clock.durationSinceReferenceTime();
    EXPECT_GE(first, 0ns);
    std::this_thread::sleep_for(2ms);
    // The sleep lasts at least 2 ms, so the duration must grow by at least that much; no upper
    // bound is set because a busy machine may sleep longer.
    EXPECT_GE(clock.durationSinceReferenceTime(), first + 2ms);
    EXPECT_GE(clock.currentTime(), after);
    EXPECT_EQ(Clock::INITIAL_EPOCH, "initial");
    for (const std::string name : {"", "initial", "lidar1"}) {
        EXPECT_FALSE(clock.epochIsSet(name)) << name;
    }
}

// Each operation that needs an epoch must throw with its own text, and must neither create the
// epoch nor move the reference time on the way out.
TEST(ClockTest, MissingEpochFailsWithItsTextAndChangesNothing) {
    Clock clock;
    const auto reference = clock.getReferenceTime();
    struct Case {
        const char* operation;
        std::function<void()> call;
        // The whole message, compared character by character, so a change of wording in the clock
        // has to be made here too.
        const char* text;
    };
    const Case cases[] = {
        {"setReferenceTime", [&] { clock.setReferenceTime("lidar1", 1s); },
         "Cannot set clock using time since epoch 'lidar1' because it is not set"},
        {"durationSinceReferenceTime", [&] { clock.durationSinceReferenceTime("lidar1", 1s); },
         "Cannot get duration since reference time because epoch 'lidar1' is not set"},
        {"getEpoch", [&] { clock.getEpoch("lidar1"); }, "Cannot get epoch 'lidar1' because it is not set"},
        {"removeEpoch", [&] { clock.removeEpoch("lidar1"); }, "Cannot remove epoch 'lidar1' because it is not set"},
        {"durationSinceEpoch", [&] { clock.durationSinceEpoch("lidar1"); },
         "Cannot get duration since epoch 'lidar1' because it is not set"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Reached only when the call returns normally; the failure is recorded and the
            // remaining cases still run.
            ADD_FAILURE() << c.operation << " did not fail";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.operation;
        }
        EXPECT_FALSE(clock.epochIsSet("lidar1")) << c.operation;
        EXPECT_EQ(clock.getReferenceTime(), reference) << c.operation;
    }
}

TEST(ClockTest, EpochSetFromDurationLiesThatFarBeforeNow) {
    Clock clock;
    const auto before = clock.currentTime();
    clock.setEpoch("lidar1", 2s);
    const auto after = clock.currentTime();
    // The clock reads its own now somewhere between before and after, so the epoch must lie
    // between those two readings, each moved back by 2 s.
    EXPECT_GE(clock.getEpoch("lidar1"), before - 2s);
    EXPECT_LE(clock.getEpoch("lidar1"), after - 2s);
    const auto since = clock.durationSinceEpoch("lidar1");
    EXPECT_GE(since, 2s);
    EXPECT_LT(since, 3s);

    // A second set replaces the first value.
    const Clock::TimePoint fixed = clock.currentTime() + 5s;
    clock.setEpoch("lidar1", fixed);
    EXPECT_EQ(clock.getEpoch("lidar1"), fixed);
}

// The empty string is an ordinary name here: it can be set, read and removed without touching the
// other epochs.
TEST(ClockTest, EpochNamesAreCaseSensitiveAndMayBeEmpty) {
    Clock clock;
    const Clock::TimePoint a(1s), b(2s), c(3s);
    clock.setEpoch("Lidar", a);
    clock.setEpoch("lidar", b);
    clock.setEpoch("", c);
    EXPECT_EQ(clock.getEpoch("Lidar"), a);
    EXPECT_EQ(clock.getEpoch("lidar"), b);
    EXPECT_EQ(clock.getEpoch(""), c);
    EXPECT_FALSE(clock.epochIsSet("LIDAR"));
    clock.removeEpoch("");
    EXPECT_FALSE(clock.epochIsSet(""));
    EXPECT_TRUE(clock.epochIsSet("lidar"));
}

TEST(ClockTest, ReferenceTimeAndEpochsConvertDurations) {
    Clock clock;
    const Clock::TimePoint t(100s);
    clock.setReferenceTime(t);
    EXPECT_EQ(clock.getReferenceTime(), t);
    // Setting the reference time moves the clock's reading too: it goes on from t, and the 1 s
    // bound leaves room for the time spent between the calls.
    EXPECT_GE(clock.currentTime(), t);
    EXPECT_LT(clock.currentTime(), t + 1s);

    // An epoch equal to the reference time maps a duration onto itself exactly.
    clock.setEpoch("same", t);
    EXPECT_EQ(clock.durationSinceReferenceTime("same", 1234ns), 1234ns);
    clock.setEpoch("earlier", t - 3s);
    // The epoch lies 3 s before the reference time, so 5 s past the epoch is 5 - 3 = 2 s past the
    // reference time.
    EXPECT_EQ(clock.durationSinceReferenceTime("earlier", 5s), 2s);

    // The clock reads d past the epoch at once.
    clock.setReferenceTime("earlier", 7s);
    // The epoch is t - 3 s, and 7 s past it is t + 4 s, which becomes the new reference time. The
    // epoch itself stays where it was, as the next check shows.
    EXPECT_EQ(clock.getReferenceTime(), t + 4s);
    const auto since = clock.durationSinceEpoch("earlier");
    EXPECT_GE(since, 7s);
    EXPECT_LT(since, 8s);
}

TEST(ClockTest, ResetForgetsEpochsKeepsTheLimitAndReadsMonotonicTimeAgain) {
    Clock clock;
    clock.setReferenceTime(Clock::TimePoint(1000000s));
    clock.setEpoch(Clock::INITIAL_EPOCH, 1s);
    clock.limitBlocks(3ms);
    const auto before = Clock::monotonicNow();
    clock.reset();
    EXPECT_FALSE(clock.epochIsSet(Clock::INITIAL_EPOCH));
    EXPECT_EQ(clock.blockLimit(), 3ms);
    // The reference time set above is gone: the new one was taken from the monotonic clock during
    // the reset.
    EXPECT_GE(clock.getReferenceTime(), before);
    EXPECT_LE(clock.getReferenceTime(), Clock::monotonicNow());
}

TEST(ClockTest, BlockWithoutPositiveDurationReturnsAtOnce) {
    Clock clock;
    // Zero, the smallest negative step and a large negative duration; none may be turned into a
    // long wait.
    for (const auto d : {0ns, -1ns, Clock::Duration(-10s)}) {
        EXPECT_LT(realTimeOf([&] { clock.block(d); }), 1s) << d.count();
    }
}

TEST(ClockTest, BlockIsCappedByAPositiveLimitOnly) {
    struct Case {
        Clock::Duration limit;
        Clock::Duration request;
        // The lower bound is the wait that must really happen. The upper bound is loose, so that a
        // slow machine does not fail the test, yet in the capped case it stays below the 1 s
        // requested.
        Clock::Duration atLeast;
        Clock::Duration below;
    };
    const Case cases[] = {
        {3ms, 1s, 3ms, 900ms},    // capped
        {0ns, 30ms, 30ms, 10s},   // no limit: the full wait
        {-5ms, 30ms, 30ms, 10s},  // a negative limit is no limit
        {50ms, 10ms, 10ms, 10s},  // a limit above the request changes nothing
    };
    for (const auto& c : cases) {
        Clock clock;
        clock.limitBlocks(c.limit);
        const auto elapsed = realTimeOf([&] { clock.block(c.request); });
        EXPECT_GE(elapsed, c.atLeast) << c.limit.count();
        EXPECT_LT(elapsed, c.below) << c.limit.count();
    }
}

TEST(ClockTest, LimitBlocksReleasesAWaitingThread) {
    Clock clock;
    // The longest request: the deadline stops at the end of the time line instead of wrapping.
    for (const auto request : {Clock::Duration(10s), Clock::Duration::max()}) {
        // The limit of the previous pass is still in force and would end this wait after 50 ms by
        // itself, so it is lifted first.
        clock.limitBlocks(0ns);
        auto waiter = std::async(std::launch::async, [&] { return realTimeOf([&] { clock.block(request); }); });
        // The result must not be ready yet, or the release below would prove nothing.
        EXPECT_EQ(waiter.wait_for(5ms), std::future_status::timeout) << request.count();
        // The new limit has to reach a wait that has already begun; otherwise the waiter would
        // sleep through its full request.
        clock.limitBlocks(50ms);
        ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready) << request.count();
        EXPECT_LT(waiter.get(), 5s) << request.count();
    }

    // The limit stays in force for later waits until it is set again.
    EXPECT_LT(realTimeOf([&] { clock.block(10s); }), 5s);
    clock.limitBlocks(0ns);
    // 60 ms is longer than the former 50 ms limit, so a full wait shows that the limit no longer
    // applies.
    EXPECT_GE(realTimeOf([&] { clock.block(60ms); }), 60ms);
}
