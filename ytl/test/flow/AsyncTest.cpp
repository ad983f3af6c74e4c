#include <ytl/Async.h>

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using varnello::testing::Gate;
using varnello::testing::Recorder;
using varnello::ytl::Async;

TEST(Async, DeliversEveryElementInArrivalOrderOnTheWorker) {
    constexpr int count = 200;
    Recorder<std::string> delivered;
    std::promise<std::thread::id> workerId;
    Async<int, std::string> stage(count);
    stage.connect([&](int number, const std::string& text) {
        if (number == 0) {
            workerId.set_value(std::this_thread::get_id());
        }
        delivered.add(std::to_string(number) + text);
    });
    for (int i = 0; i < count; ++i) {
        stage(i, "x");
    }

    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
        expected.push_back(std::to_string(i) + "x");
    }
    EXPECT_EQ(delivered.waitFor(count), expected);
    EXPECT_NE(workerId.get_future().get(), std::this_thread::get_id());
}

// The last slot takes the queued value over: nothing else holds it while that slot runs, so a
// consumer that writes a shared buffer needs no copy. Earlier slots see it as it was queued.
TEST(Async, TheLastSlotHoldsTheQueuedValueAlone) {
    Recorder<long> counts;
    Async<std::shared_ptr<int>> stage(10);
    stage.connect([&counts](std::shared_ptr<int> value) { counts.add(value.use_count()); });
    stage.connect([&counts](std::shared_ptr<int> value) { counts.add(value.use_count()); });
    stage(std::make_shared<int>(1));
    EXPECT_EQ(counts.waitFor(2), (std::vector<long>{2, 1}));
}

TEST(Async, FullQueueAnnouncesOverflowAndDropsTheOldest) {
    struct OverflowCase {
        const char* name;
        bool overflowSlotThrows;  // the push that overflows then fails, but the bound still holds
    };
    for (const OverflowCase& c :
         {OverflowCase{"overflow slot returns", false}, OverflowCase{"overflow slot throws", true}}) {
        SCOPED_TRACE(c.name);
        Gate busy, release;
        Recorder<int> delivered;
        int overflows = 0;  // overflow slots run on the pushing thread
        Async<int> stage(2);
        stage.connectOverflow([&] {
            ++overflows;
            if (c.overflowSlotThrows) {
                throw std::runtime_error("overflow slot failed");
            }
        });
        stage.connect([&](int value) {
            if (value == 0) {
                busy.open();
                release.wait();
            }
            delivered.add(value);
        });

        stage(0);
        busy.wait();  // the worker holds element 0
        stage(1);
        stage(2);
        EXPECT_EQ(overflows, 0);
        if (c.overflowSlotThrows) {
            EXPECT_THROW(stage(3), std::runtime_error);
        } else {
            stage(3);
        }
        EXPECT_EQ(overflows, 1);
        release.open();
        EXPECT_EQ(delivered.waitFor(3), (std::vector<int>{0, 2, 3}));
    }
}

// Overflow is announced without the queue's lock: an overflow slot may push into the same stage, and a
// dropped element's release may too.
TEST(Async, OverflowSlotsAndDroppedElementsMayPushIntoTheStage) {
    Gate busy, release;
    Recorder<int> delivered;
    int overflows = 0;
    bool pushFromOverflow = true;
    Async<std::shared_ptr<int>> stage(1);
    stage.connectOverflow([&] {
        ++overflows;
        if (pushFromOverflow) {
            pushFromOverflow = false;
            stage(std::make_shared<int>(99));
        }
    });
    stage.connect([&](const std::shared_ptr<int>& value) {
        if (*value == 0) {
            busy.open();
            release.wait();
        }
        delivered.add(*value);
    });

    stage(std::make_shared<int>(0));
    busy.wait();  // the worker holds element 0
    stage(std::shared_ptr<int>(new int(1), [&stage](int* dropped) {
        delete dropped;
        stage(std::make_shared<int>(7));  // released when dropped, on the pushing thread
    }));
    // Drops 1; the overflow slot pushes 99, which drops 2; then 1 is released and pushes 7, dropping 99.
    stage(std::make_shared<int>(2));
    EXPECT_EQ(overflows, 3);
    release.open();
    EXPECT_EQ(delivered.waitFor(2), (std::vector<int>{0, 7}));
}

TEST(Async, BoundZeroDropsEveryPushAtOnce) {
    int overflows = 0;
    int delivered = 0;
    {
        Async<int> stage(0);
        stage.connectOverflow([&overflows] { ++overflows; });
        stage.connect([&delivered](int) { ++delivered; });
        for (int i = 0; i < 3; ++i) {
            stage(i);
        }
    }  // the destructor joined the worker
    EXPECT_EQ(overflows, 3);
    EXPECT_EQ(delivered, 0);
}

TEST(Async, StageWithoutSlotsConsumesItsQueueAndAReleasedElementMayFeedItAgain) {
    std::promise<void> secondReleased;
    std::future<void> done = secondReleased.get_future();
    Async<std::shared_ptr<int>> stage(10);
    // Each element is moved in, so the worker holds its only reference and releases it after the
    // (empty) emission; the first one's release pushes the second into the same stage.
    stage(std::shared_ptr<int>(new int(1), [&](int* first) {
        delete first;
        stage(std::shared_ptr<int>(new int(2), [&](int* second) {
            delete second;
            secondReleased.set_value();
        }));
    }));
    done.wait();
}

TEST(Async, ConsumerFailureIsReportedToEveryLaterPushAndNothingIsQueued) {
    Gate busy, release;
    std::promise<void> workerEnded;
    int delivered = 0;
    Async<std::shared_ptr<int>> stage(10);
    stage.connect([&](const std::shared_ptr<int>& value) {
        if (*value == 5) {
            workerEnded.set_value_at_thread_exit();
            busy.open();
            release.wait();
            throw std::runtime_error("consumer failed on 5");
        }
        ++delivered;
    });

    stage(std::make_shared<int>(5));
    busy.wait();
    auto waiting = std::make_shared<int>(6);
    std::weak_ptr<int> waitingWatch = waiting;
    stage(std::move(waiting));  // queued while the failing element is being delivered
    release.open();
    ASSERT_TRUE(varnello::testing::becomesReady(workerEnded.get_future()));

    EXPECT_TRUE(waitingWatch.expired()) << "elements left behind by the failed worker are released";
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto pushed = std::make_shared<int>(7);
        try {
            stage(pushed);
            ADD_FAILURE() << "push " << attempt << " after the failure was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "consumer failed on 5");
        }
        EXPECT_EQ(pushed.use_count(), 1) << "the refused element is not kept";
    }
    EXPECT_EQ(delivered, 0);
}

TEST(Async, DestructionCompletesTheRunningEmissionAndReleasesTheQueue) {
    Recorder<int> delivered;
    Gate busy, release;
    std::weak_ptr<int> queuedWatch;
    auto stage = std::make_unique<Async<int, std::shared_ptr<int>>>(10);
    stage->connect([&](int value, const std::shared_ptr<int>&) {
        if (value == 0) {
            busy.open();
            release.wait();
        }
        delivered.add(value);
    });
    stage->connect([&](int, const std::shared_ptr<int>&) { delivered.add(-1); });
    (*stage)(0, nullptr);
    busy.wait();
    auto queued = std::make_shared<int>(1);
    queuedWatch = queued;
    (*stage)(1, std::move(queued));

    std::thread destroyer([&] { stage.reset(); });
    release.open();
    destroyer.join();

    // Element 0 was delivered to both slots before the destructor returned; whether element 1 was
    // taken before the stop depends on timing, but nothing of it is left behind.
    const std::vector<int> values = delivered.values();
    ASSERT_GE(values.size(), 2U);
    EXPECT_EQ(std::vector<int>(values.begin(), values.begin() + 2), (std::vector<int>{0, -1}));
    EXPECT_TRUE(values.size() == 2U || values == (std::vector<int>{0, -1, 1, -1}));
    EXPECT_TRUE(queuedWatch.expired());
}

}  // namespace
