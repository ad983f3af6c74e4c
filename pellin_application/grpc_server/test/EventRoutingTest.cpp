/*
 * Checks the pieces by which a polling loop and a standby thread share the handling of events
 * without stepping one family of calls at the same time. A standby takes over polling when the
 * loop stays away from its wait, step times tell whether that is likely, and claims and a baton
 * decide which thread may step. Tests with a second thread run it through std::async and wait for
 * its result with a bound, while the rest walk through the states on one thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <pellin_application/grpc_server/EventRouting.h>

#include "FakeCall.h"

namespace {

using namespace varnello::pellin::grpc_server;
using fakes::FakeCall;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The interval at which the standby looks at the loop; the sleeps below are multiples of it.
constexpr milliseconds CHECK{5};
/// Bounds every wait for the other thread; far above what any step here takes.
constexpr seconds BOUND{10};

TEST(PollingTurnTest, TheStandbyTakesOverALoopHeldOutsideItsWaitAndStopsWhenItWaitsAgain) {
    PollingTurn turn(CHECK);
    turn.beginWait();
    turn.endWait();  // the loop is now in a long step
    auto standby = std::async(std::launch::async, [&] { return turn.waitForHeldLoop(); });
    ASSERT_EQ(standby.wait_for(BOUND), std::future_status::ready);
    ASSERT_TRUE(standby.get());
    // The loop counts as held until its next beginWait(), which is what tells the standby to hand
    // polling back.
    EXPECT_TRUE(turn.loopStillHeld());
    EXPECT_FALSE(turn.loopWaiting());
    turn.beginWait();
    EXPECT_FALSE(turn.loopStillHeld());
    EXPECT_TRUE(turn.loopWaiting());
}

TEST(PollingTurnTest, AStandbyAsleepBesideAnIdleLoopWakesForTheLoopsNextStep) {
    PollingTurn turn(CHECK);
    turn.beginWait();  // idle in its wait
    auto standby = std::async(std::launch::async, [&] { return turn.waitForHeldLoop(); });
    // Well past the checks after which the standby sleeps: it must not take over a waiting loop.
    EXPECT_EQ(standby.wait_for(CHECK * (PollingTurn::IDLE_CHECKS_BEFORE_SLEEP * 4)), std::future_status::timeout);
    turn.endWait();  // a step that goes on: only this wakes the sleeping standby
    ASSERT_EQ(standby.wait_for(BOUND), std::future_status::ready);
    EXPECT_TRUE(standby.get());
    EXPECT_TRUE(turn.loopStillHeld());
}

TEST(PollingTurnTest, StopEndsTheStandbysWaitWhetherItWatchesOrSleeps) {
    for (const bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "asleep" : "watching");
        // With checks 60 seconds apart the standby is still in its first one when stop() comes,
        // and since BOUND is 10 seconds, stop() has to interrupt it. With 5 ms it has used up its
        // idle checks and sleeps.
        PollingTurn turn(asleep ? CHECK : milliseconds(60000));
        turn.beginWait();
        auto standby = std::async(std::launch::async, [&] { return turn.waitForHeldLoop(); });
        std::this_thread::sleep_for(CHECK * (PollingTurn::IDLE_CHECKS_BEFORE_SLEEP * 3));
        turn.stop();
        ASSERT_EQ(standby.wait_for(BOUND), std::future_status::ready);
        EXPECT_FALSE(standby.get());
        // Stopping is lasting: a later wait returns false instead of watching again.
        EXPECT_FALSE(turn.waitForHeldLoop());
    }
}

TEST(StepTimesTest, KnownShortAfterARunOfShortStepsUntilOneTakesLong) {
    using std::chrono::microseconds;
    const microseconds quick = StepTimes::SHORT_STEP / 4;
    const microseconds slow = StepTimes::SHORT_STEP;  // not less than the bound: long
    struct Case {
        const char* name;
        std::vector<microseconds> steps;
        bool knownShort;
    };
    // Exactly SHORT_RUN quick steps are enough and one fewer is not. A single slow step discards
    // the run, so after it a whole new run is needed before steps count as short again.
    const std::vector<microseconds> run(StepTimes::SHORT_RUN, quick);
    std::vector<microseconds> oneShort = run;
    oneShort.pop_back();
    std::vector<microseconds> runThenSlow = run;
    runThenSlow.push_back(slow);
    std::vector<microseconds> slowThenRun = runThenSlow;
    slowThenRun.insert(slowThenRun.end(), run.begin(), run.end());
    std::vector<microseconds> longRun = run;
    longRun.insert(longRun.end(), run.begin(), run.end());
    const Case cases[] = {
        {"nothing seen yet", {}, false},
        {"one step short of the run", oneShort, false},
        {"a whole run", run, true},
        {"a longer run", longRun, true},
        {"a run, then one slow step", runThenSlow, false},
        {"a slow step, then a whole run again", slowThenRun, true},
    };
    for (const Case& c : cases) {
        StepTimes times;
        for (const microseconds step : c.steps) {
            times.note(step);
        }
        EXPECT_EQ(times.knownShort(), c.knownShort) << c.name;
    }
}

TEST(FamilyTurnTest, ThePollingLoopClaimsOnlyAFamilyWithNothingPassedOnInAStepOrReDriven) {
    FamilyTurn turn;
    ASSERT_TRUE(turn.tryClaim());
    EXPECT_FALSE(turn.tryClaim()) << "claimed already";
    turn.release();
    turn.notePassedOn();
    EXPECT_FALSE(turn.tryClaim()) << "an event passed on and not yet stepped";
    // Re-driving is noted before the step is, so there is no moment between the two at which the
    // family looks free.
    turn.noteReDriving(true);
    turn.noteStepped();
    EXPECT_FALSE(turn.tryClaim()) << "stepped, but its call is re-driven";
    turn.noteReDriving(true);  // still: counted once
    turn.noteReDriving(false);
    ASSERT_TRUE(turn.tryClaim());
    turn.release();
    // A surplus false must not upset the bookkeeping, so the family can still be claimed
    // afterwards.
    turn.noteReDriving(false);  // not re-driving: no change
    EXPECT_TRUE(turn.tryClaim());
}

TEST(StepBatonTest, TheThreadThatTakesTheBatonStepsWhatOthersLeaveInOrder) {
    StepBaton baton;
    const auto first = std::make_shared<FakeCall>();
    const auto second = std::make_shared<FakeCall>();
    const auto third = std::make_shared<FakeCall>();
    FamilyEvent event{first, true};
    // True makes the caller the holder, with its own event still in hand; false means the event
    // was stored for the present holder to step.
    ASSERT_TRUE(baton.takeOrLeave(event));  // free: this caller steps it
    EXPECT_EQ(event.call, first);
    EXPECT_FALSE(baton.hasEvents());
    FamilyEvent other{second, true};
    EXPECT_FALSE(baton.takeOrLeave(other));  // taken: left to the holder
    other = FamilyEvent{third, false};
    EXPECT_FALSE(baton.takeOrLeave(other));
    EXPECT_TRUE(baton.hasEvents());
    // next() and nextOrGiveUp() both return the oldest event left. They differ when none is left:
    // the first keeps the baton, the second lets it go in the same operation.
    ASSERT_TRUE(baton.next(event));
    EXPECT_EQ(event.call, second);
    ASSERT_TRUE(baton.nextOrGiveUp(event));
    EXPECT_EQ(event.call, third);
    EXPECT_FALSE(event.ok);
    EXPECT_FALSE(baton.next(event)) << "nothing left; the holder keeps the baton";
    other = FamilyEvent{first, true};
    EXPECT_FALSE(baton.takeOrLeave(other));
    ASSERT_TRUE(baton.nextOrGiveUp(event));
    EXPECT_EQ(event.call, first);
    EXPECT_FALSE(baton.nextOrGiveUp(event)) << "let go";
    other = FamilyEvent{second, true};
    EXPECT_TRUE(baton.takeOrLeave(other)) << "free again";
}

// Two threads leave events at once: each event is stepped exactly once, never by two threads at a
// time, and each thread's events in the order it left them.
TEST(StepBatonTest, EventsLeftFromTwoThreadsAreEachSteppedOnceAndOneAtATime) {
    StepBaton baton;
    constexpr int PER_THREAD = 2000;
    std::vector<std::shared_ptr<FakeCall>> calls;
    for (int i = 0; i < 2 * PER_THREAD; ++i) {
        calls.push_back(std::make_shared<FakeCall>());
    }
    std::atomic<int> stepping{0};
    std::atomic<bool> overlapped{false};
    // A plain vector without a lock of its own: it relies on the baton both to keep the threads
    // apart and to make one holder's writes visible to the next.
    std::vector<int> stepped;  // by the holder only
    const auto leaveAll = [&](int from) {
        for (int i = from; i < from + PER_THREAD; ++i) {
            FamilyEvent event{calls[static_cast<std::size_t>(i)], true};
            if (!baton.takeOrLeave(event)) {
                continue;
            }
            // The body runs before asking for more, because a successful takeOrLeave() leaves the
            // caller's own event to be stepped first.
            do {
                // A previous value other than 0 means that another thread is inside a step at this
                // moment.
                if (stepping.fetch_add(1) != 0) {
                    overlapped.store(true);
                }
                // The position in calls tells who left the event: 0 to 1999 come from this thread,
                // 2000 to 3999 from the other.
                const auto found = std::find(calls.begin(), calls.end(), event.call);
                stepped.push_back(static_cast<int>(found - calls.begin()));
                stepping.fetch_sub(1);
            } while (baton.nextOrGiveUp(event));
        }
    };
    auto other = std::async(std::launch::async, leaveAll, PER_THREAD);
    leaveAll(0);
    ASSERT_EQ(other.wait_for(BOUND), std::future_status::ready);
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(stepped.size(), calls.size());
    int lastOfFirst = -1;
    // Starts one below the second range, so its first index, 2000, passes the comparison. With
    // 4000 entries in total, a strict rise within each range also rules out that an event was
    // stepped twice or lost.
    int lastOfSecond = PER_THREAD - 1;
    for (const int index : stepped) {
        int& last = index < PER_THREAD ? lastOfFirst : lastOfSecond;
        EXPECT_GT(index, last);
        last = index;
    }
}

}  // namespace
