#include <gtest/gtest.h>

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

constexpr milliseconds CHECK{5};
/// Bounds every wait for the other thread; far above what any step here takes.
constexpr seconds BOUND{10};

TEST(PollingTurnTest, TheStandbyTakesOverALoopHeldOutsideItsWaitAndStopsWhenItWaitsAgain) {
    PollingTurn turn(CHECK);
    ASSERT_TRUE(turn.beginWait());
    turn.endWait();  // the loop is now in a long step
    auto standby = std::async(std::launch::async, [&] { return turn.waitForHeldLoop(); });
    ASSERT_EQ(standby.wait_for(BOUND), std::future_status::ready);
    ASSERT_TRUE(standby.get());
    EXPECT_TRUE(turn.loopStillHeld());
    EXPECT_FALSE(turn.loopWaiting());
    ASSERT_TRUE(turn.beginWait());
    EXPECT_FALSE(turn.loopStillHeld());
    EXPECT_TRUE(turn.loopWaiting());
}

TEST(PollingTurnTest, AStandbyAsleepBesideAnIdleLoopWakesForTheLoopsNextStep) {
    PollingTurn turn(CHECK);
    ASSERT_TRUE(turn.beginWait());  // idle in its wait
    auto standby = std::async(std::launch::async, [&] { return turn.waitForHeldLoop(); });
    // Well past the checks after which the standby sleeps: it must not take over a waiting loop.
    EXPECT_EQ(standby.wait_for(CHECK * (PollingTurn::IDLE_CHECKS_BEFORE_SLEEP * 4)), std::future_status::timeout);
    turn.endWait();  // a step that goes on: only this wakes the sleeping standby
    ASSERT_EQ(standby.wait_for(BOUND), std::future_status::ready);
    EXPECT_TRUE(standby.get());
    EXPECT_TRUE(turn.loopStillHeld());
}

TEST(PollingTurnTest, EventsHandedBackToAWaitingLoopAskForAWakeUpAndComeBeforeItsNextWait) {
    PollingTurn turn(CHECK);
    const auto first = std::make_shared<FakeCall>();
    const auto second = std::make_shared<FakeCall>();
    EXPECT_FALSE(turn.handBack({first, true}));  // the loop is stepping: it takes them next
    std::vector<FamilyEvent> events;
    turn.takeHandedBack(events);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(turn.beginWait());
    EXPECT_TRUE(turn.handBack({first, true}));  // in its wait: the caller wakes the queue
    turn.endWait();
    EXPECT_FALSE(turn.handBack({second, false}));
    EXPECT_FALSE(turn.beginWait());  // handed back, not yet taken: no wait
    EXPECT_FALSE(turn.loopWaiting());
    turn.takeHandedBack(events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].call, first);
    EXPECT_EQ(events[1].call, second);
    turn.takeHandedBack(events);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(turn.beginWait());
}

TEST(PollingTurnTest, StopEndsTheStandbysWaitWhetherItWatchesOrSleepsAndReleasesWhatWasHandedBack) {
    for (const bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "asleep" : "watching");
        PollingTurn turn(asleep ? CHECK : milliseconds(60000));
        ASSERT_TRUE(turn.beginWait());
        auto standby = std::async(std::launch::async, [&] { return turn.waitForHeldLoop(); });
        std::this_thread::sleep_for(CHECK * (PollingTurn::IDLE_CHECKS_BEFORE_SLEEP * 3));
        auto handed = std::make_shared<FakeCall>();
        const std::weak_ptr<FakeCall> handedCall = handed;
        turn.handBack({std::move(handed), true});
        turn.stop();
        ASSERT_EQ(standby.wait_for(BOUND), std::future_status::ready);
        EXPECT_FALSE(standby.get());
        EXPECT_FALSE(turn.waitForHeldLoop());
        EXPECT_TRUE(handedCall.expired());
    }
}

}  // namespace
