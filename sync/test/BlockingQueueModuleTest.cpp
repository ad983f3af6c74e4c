/*
 * Runs the module with its real worker and checks order, moving, stopping, restarting and failure.
 * Deliveries run on another thread than the test, so gates fix the moment: `busy` opens once the
 * worker is inside a delivery, elements sent after that wait in the queue, and `release` lets the
 * worker go on. Gates and recorders are declared before the module, whose destructor waits for the
 * worker, so a running delivery finds them alive.
 */
#include <sync/BlockingQueueModule.h>

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <queue>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using varnello::sync::modules::BlockingQueueModule;
using varnello::testing::Gate;
using varnello::testing::Recorder;

/// Holds the worker inside the slot of element 0 until released, so that later elements queue up.
template <typename Container>
std::vector<int> deliverWhileBusy(const std::vector<int>& queued) {
    Gate busy, release;
    Recorder<int> delivered;
    // A bound of 0 means no limit, so nothing queued behind element 0 is dropped.
    BlockingQueueModule<Container> module(0);
    module.connect([&](int value) {
        if (value == 0) {
            busy.open();
            release.wait();
        }
        delivered.add(value);
    });
    module.slot(0);
    busy.wait();
    for (int value : queued) {
        module.slot(value);
    }
    release.open();
    return delivered.waitFor(queued.size() + 1);
}

TEST(BlockingQueueModule, DeliversInTheContainersOrderOnItsWorker) {
    EXPECT_EQ(deliverWhileBusy<std::queue<int>>({3, 1, 2}), (std::vector<int>{0, 3, 1, 2}));
    // Element 0 was taken before the others arrived, so it leads although it ranks lowest; the
    // rest come out largest first.
    EXPECT_EQ(deliverWhileBusy<std::priority_queue<int>>({3, 1, 2}), (std::vector<int>{0, 3, 2, 1}));
}

TEST(BlockingQueueModule, MovesTheElementIntoTheLastSlot) {
    Recorder<long> useCounts;
    BlockingQueueModule<std::queue<std::shared_ptr<int>>> module(0);
    // A count of 1 means that no other reference exists while the receiver runs; a copy passed on
    // instead of a move would show 2.
    module.connect([&](std::shared_ptr<int> value) { useCounts.add(value.use_count()); });
    module.slot(std::make_shared<int>(1));
    EXPECT_EQ(useCounts.waitFor(1), std::vector<long>{1});
}

TEST(BlockingQueueModule, StopWaitsForTheRunningDeliveryThenDropsEverything) {
    Gate busy, release;
    std::atomic<bool> finished{false};
    std::vector<int> delivered;  // written by the worker, read after stop has joined it
    BlockingQueueModule<std::queue<int>> module(0);
    module.connect([&](int value) {
        if (value == 0) {
            busy.open();
            release.wait();
        }
        delivered.push_back(value);
        finished = true;
    });
    module.slot(0);
    busy.wait();
    module.slot(1);

    bool finishedWhenStopped = false;
    // `stop` blocks until the worker leaves the delivery, and this thread must still open
    // `release`, so the call needs a thread of its own.
    std::thread stopper([&] {
        module.stop();
        finishedWhenStopped = finished;
    });
    release.open();
    stopper.join();
    EXPECT_TRUE(finishedWhenStopped);
    // Element 1 is not checked: if `release` opens before the stop flag is set, the worker may
    // deliver it as well.
    EXPECT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.front(), 0);

    // stopped: the output has no slots, start does not restart, and slot drops what it receives
    int lateCalls = 0;
    module.connect([&lateCalls](int) { ++lateCalls; });
    // `stop` waits on the worker's future but does not consume it, so it stays valid and `start`
    // returns at once.
    module.start();
    module.slot(2);
    module.stop();
    EXPECT_EQ(lateCalls, 0);
}

TEST(BlockingQueueModule, StartOnARunningModuleKeepsOneWorker) {
    Recorder<std::thread::id> workers;
    BlockingQueueModule<std::queue<int>> module(0);
    module.start();
    module.connect([&workers](int) { workers.add(std::this_thread::get_id()); });
    for (int i = 0; i < 20; ++i) {
        module.slot(i);
    }
    const std::vector<std::thread::id> ids = workers.waitFor(20);
    EXPECT_EQ(std::vector<std::thread::id>(ids.size(), ids.front()), ids);
}

TEST(BlockingQueueModule, FailedWorkerMakesEveryLaterSlotReportTheFailure) {
    Gate busy, release;
    std::promise<void> workerEnded;
    int delivered = 0;
    BlockingQueueModule<std::queue<std::shared_ptr<int>>> module(0);
    module.connect([&](const std::shared_ptr<int>& value) {
        if (*value == 5) {
            // Ready only when the worker's thread ends, by which time `run` has recorded the
            // failure and cleared the queue. The checks below rely on both.
            workerEnded.set_value_at_thread_exit();
            busy.open();
            release.wait();
            throw std::runtime_error("task failed");
        }
        ++delivered;
    });
    module.slot(std::make_shared<int>(5));
    busy.wait();
    auto waiting = std::make_shared<int>(6);
    std::weak_ptr<int> waitingWatch = waiting;
    module.slot(std::move(waiting));
    release.open();
    ASSERT_TRUE(varnello::testing::becomesReady(workerEnded.get_future()));

    EXPECT_TRUE(waitingWatch.expired());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            module.slot(std::make_shared<int>(7));
            ADD_FAILURE() << "slot " << attempt << " after the failure was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task failed");
        }
    }
    EXPECT_EQ(delivered, 0);
    // From here `slot` finds the stop flag first and returns before it looks at the failure.
    module.stop();
    module.slot(std::make_shared<int>(8));  // a stopped module drops silently, as always
}

TEST(BlockingQueueModule, AnElementReleasedByAFailedWorkerMayCallTheSlot) {
    Gate busy, release;
    std::promise<void> workerEnded;
    std::atomic<bool> refused{false};
    BlockingQueueModule<std::queue<std::shared_ptr<int>>> module(0);
    module.connect([&](const std::shared_ptr<int>& value) {
        if (*value == 5) {
            workerEnded.set_value_at_thread_exit();
            busy.open();
            release.wait();
            throw std::runtime_error("task failed");
        }
    });
    module.slot(std::make_shared<int>(5));
    busy.wait();
    // The deleter runs on the worker while the queue is cleared. The failure is recorded and the
    // input lock released by then, so `slot` can take the lock and throws; the exception is caught
    // here because it must not leave a deleter.
    module.slot(std::shared_ptr<int>(new int(6), [&](int* waiting) {
        delete waiting;
        try {
            module.slot(std::make_shared<int>(7));
        } catch (const std::runtime_error&) {
            refused = true;  // the release sees the failure, it does not wait on the module
        }
    }));
    varnello::testing::finishesOrEndsTheProgram("a failed worker releasing an element that feeds the module", [&] {
        release.open();
        workerEnded.get_future().wait();
    });
    EXPECT_TRUE(refused);
}

}  // namespace
