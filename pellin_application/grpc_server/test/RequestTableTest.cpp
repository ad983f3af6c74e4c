/*
 * Checks how long finished calls are kept before release and how calls that ask for more
 * processing are stepped again. The table tests pass their time points in by hand, so the delay is
 * tested to the millisecond without sleeping. FakeCall stands in for a gRPC call: an operation
 * without its event holds back the release, and the status decides whether the re-drive list keeps
 * the call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <pellin_application/grpc_server/RequestTable.h>

#include "FakeCall.h"

namespace {

using namespace varnello::pellin::grpc_server;
using fakes::FakeCall;
using std::chrono::milliseconds;

TEST(RequestTableTest, AFinishedCallStaysTwoSeconds) {
    RequestTable table;
    auto call = std::make_shared<FakeCall>();
    table.insert(call);
    const RequestTable::Clock::time_point finished{std::chrono::seconds(100)};
    table.markFinished(call->uid(), finished);
    // After 1900 ms the call is still held; 2000 ms releases it, so the limit itself counts as
    // elapsed.
    EXPECT_TRUE(table.recycle(finished + milliseconds(1900)).empty());
    EXPECT_EQ(table.find(call->uid()), call);
    const std::vector<std::uint64_t> released = table.recycle(finished + milliseconds(2000));
    EXPECT_EQ(released, std::vector<std::uint64_t>{call->uid()});
    EXPECT_EQ(table.find(call->uid()), nullptr);
    EXPECT_EQ(table.size(), 0u);
}

TEST(RequestTableTest, ALaterFinishOverwritesTheEarlierOne) {
    RequestTable table;
    auto call = std::make_shared<FakeCall>();
    table.insert(call);
    const RequestTable::Clock::time_point first{std::chrono::seconds(10)};
    table.markFinished(call->uid(), first);
    // The finishes lie at 10 s and 11.5 s. Recycling at 12.5 s is 2.5 s after the first but 1 s
    // after the second, so the call stays; at 13.5 s the second is exactly two seconds old.
    table.markFinished(call->uid(), first + milliseconds(1500));
    EXPECT_TRUE(table.recycle(first + milliseconds(2500)).empty());
    EXPECT_EQ(table.recycle(first + milliseconds(3500)).size(), 1u);
}

// A loop behind on its queue steps a call's last completion after the delay: until that event
// is counted, gRPC still writes into the operation's state inside the call, which must stay.
TEST(RequestTableTest, AFinishedCallWithAnOperationOutstandingStaysUntilItsEvent) {
    RequestTable table;
    auto call = std::make_shared<FakeCall>();
    table.insert(call);
    call->startOperation();
    call->startOperation();
    // Two operations started and one event noted leave one outstanding, which blocks the release
    // even 60 seconds after the finish.
    call->noteEvent();
    const RequestTable::Clock::time_point finished{std::chrono::seconds(100)};
    table.markFinished(call->uid(), finished);
    EXPECT_TRUE(table.recycle(finished + std::chrono::seconds(60)).empty());
    EXPECT_EQ(table.find(call->uid()), call);
    // The last event arrives and, the call being final, marks it again.
    call->noteEvent();
    const RequestTable::Clock::time_point last = finished + std::chrono::seconds(61);
    table.markFinished(call->uid(), last);
    EXPECT_TRUE(table.recycle(last + milliseconds(1900)).empty());
    EXPECT_EQ(table.recycle(last + milliseconds(2000)), std::vector<std::uint64_t>{call->uid()});
}

TEST(RequestTableTest, UnfinishedCallsAreNeverRecycled) {
    RequestTable table;
    auto call = std::make_shared<FakeCall>();
    table.insert(call);
    // Even the largest time point releases nothing, since the call was never marked finished.
    EXPECT_TRUE(table.recycle(RequestTable::Clock::time_point::max()).empty());
    EXPECT_EQ(table.size(), 1u);
}

TEST(RequestTableTest, IdsAreUniqueAndNeverZero) {
    FakeCall a;
    FakeCall b;
    EXPECT_NE(a.uid(), 0u);
    // The ids are consecutive, so this holds only while no other FakeCall is constructed between
    // the two.
    EXPECT_EQ(b.uid(), a.uid() + 1);
    EXPECT_EQ(a.tag(), a.uid());
}

TEST(ReDriveListTest, EveryHeldCallIsSteppedInTurn) {
    // Two calls in CONTINUE_PROCESS: a second one must not displace the first.
    ReDriveList list;
    auto a = std::make_shared<FakeCall>();
    auto b = std::make_shared<FakeCall>();
    a->setStatus(CONTINUE_PROCESS);
    b->setStatus(CONTINUE_PROCESS);
    list.hold(a);
    list.hold(b);
    // Holding a call that is already in the list adds no second entry, hence the size of two.
    list.hold(a);
    EXPECT_EQ(list.size(), 2u);
    std::vector<std::uint64_t> order;
    int stepsLeftA = 3;
    int stepsLeftB = 1;
    // Step by step: a goes from 3 to 2, b from 1 to 0 and leaves as FINISH_READY, then a alone
    // goes to 1 and to 0. That gives the order a, b, a, a and an empty list.
    list.drive([] { return true; },
               [&](const std::shared_ptr<GrpcServerRequest>& call) {
                   order.push_back(call->uid());
                   FakeCall& fake = static_cast<FakeCall&>(*call);
                   int& left = call == a ? stepsLeftA : stepsLeftB;
                   if (--left == 0) {
                       fake.setStatus(FINISH_READY);
                   }
                   return static_cast<int>(call->callStatus());
               });
    EXPECT_EQ(order, (std::vector<std::uint64_t>{a->uid(), b->uid(), a->uid(), a->uid()}));
    EXPECT_TRUE(list.empty());
}

TEST(ReDriveListTest, StopsWhenTimeIsUpAndKeepsTheRest) {
    ReDriveList list;
    auto a = std::make_shared<FakeCall>();
    a->setStatus(CONTINUE_PROCESS);
    list.hold(a);
    int steps = 0;
    // The call stays in CONTINUE_PROCESS, so the time check is what ends the loop: it turns false
    // after the fifth step, and the call remains held for a later drive.
    list.drive([&] { return steps < 5; },
               [&](const std::shared_ptr<GrpcServerRequest>& call) {
                   ++steps;
                   return static_cast<int>(call->callStatus());
               });
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace
