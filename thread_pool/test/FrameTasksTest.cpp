#include <thread_pool/FrameTasks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using varnello::FrameTasks;
using varnello::MIN_ITEMS_TO_SHARE;

namespace {

struct SizeCase {
    const char* name;
    std::size_t items;
};

// Both sides of the threshold, and the empty step.
const SizeCase SIZES[] = {
    {"empty", 0},
    {"one", 1},
    {"justBelow", MIN_ITEMS_TO_SHARE - 1},
    {"atThreshold", MIN_ITEMS_TO_SHARE},
    {"wellAbove", 8 * MIN_ITEMS_TO_SHARE},
};

}  // namespace

// Whichever side of the threshold, every task runs once, each future holds its own task's result
// or exception, and a failing task does not keep the later ones from running.
TEST(FrameTasksTest, EveryTaskRunsAndItsOutcomeReachesItsFuture) {
    for (const SizeCase& size : SIZES) {
        SCOPED_TRACE(size.name);
        FrameTasks tasks(size.items);
        std::vector<std::atomic<int>> runs(size.items);
        std::vector<std::future<std::size_t>> futures;
        for (std::size_t i = 0; i < size.items; ++i) {
            futures.push_back(tasks.run([i, &runs]() -> std::size_t {
                runs[i].fetch_add(1);
                if (i % 3 == 1) {
                    throw std::runtime_error("task " + std::to_string(i));
                }
                return i * 2;
            }));
        }
        EXPECT_FALSE(tasks.wait());
        for (std::size_t i = 0; i < size.items; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << i;
            if (i % 3 == 1) {
                try {
                    futures[i].get();
                    ADD_FAILURE() << "task " << i << " reported no failure";
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()), "task " + std::to_string(i));
                }
            } else {
                EXPECT_EQ(futures[i].get(), i * 2);
            }
        }
    }
}

// A step below the threshold never leaves the calling thread, so it wakes no worker; its tasks run
// last first, as they do in a task group whose caller runs them alone.
TEST(FrameTasksTest, AStepBelowTheThresholdRunsOnTheCallingThreadLastFirst) {
    const std::thread::id caller = std::this_thread::get_id();
    {
        FrameTasks tasks(MIN_ITEMS_TO_SHARE - 1);
        std::vector<std::size_t> order;
        std::vector<std::future<std::thread::id>> futures;
        for (std::size_t i = 0; i + 1 < MIN_ITEMS_TO_SHARE; ++i) {
            futures.push_back(tasks.run([i, &order] {
                order.push_back(i);  // unguarded: safe only because every task runs on this thread
                return std::this_thread::get_id();
            }));
        }
        EXPECT_TRUE(order.empty());
        tasks.wait();
        ASSERT_EQ(order.size(), MIN_ITEMS_TO_SHARE - 1);
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(order[i], order.size() - 1 - i);
            EXPECT_EQ(futures[i].get(), caller);
        }
    }
    std::vector<std::size_t> visitedOn;
    std::vector<std::thread::id> threads(MIN_ITEMS_TO_SHARE - 1);
    varnello::forEachItem(threads.size(), [&](std::size_t i) {
        threads[i] = std::this_thread::get_id();
        visitedOn.push_back(i);  // unguarded: safe only because the loop is on this thread
    });
    for (std::size_t i = 0; i < threads.size(); ++i) {
        EXPECT_EQ(threads[i], caller);
        EXPECT_EQ(visitedOn[i], i);  // in index order
    }
}

// Dropped unrun, as a task group's cancelled tasks are: the future says so instead of hanging.
TEST(FrameTasksTest, ASmallStepDestroyedBeforeItsWaitBreaksItsPromises) {
    std::future<int> future;
    bool ran = false;
    {
        FrameTasks tasks(1);
        future = tasks.run([&ran] {
            ran = true;
            return 1;
        });
    }
    EXPECT_FALSE(ran);
    try {
        future.get();
        ADD_FAILURE() << "no broken promise";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

// forEachItem visits every index exactly once on both sides of the threshold.
TEST(FrameTasksTest, ForEachItemVisitsEveryIndexOnce) {
    for (const SizeCase& size : SIZES) {
        SCOPED_TRACE(size.name);
        std::vector<std::atomic<int>> visits(size.items);
        varnello::forEachItem(size.items, [&visits](std::size_t i) { visits[i].fetch_add(1); });
        for (std::size_t i = 0; i < size.items; ++i) {
            EXPECT_EQ(visits[i].load(), 1) << i;
        }
    }
}

// A wakeup with a long bound, never released by hand: the step run meanwhile (on the calling thread
// alone where the workers are held) visits every item once, and the wakeup's end releases the
// workers and returns long before the bound, on every side of the threshold.
TEST(FrameTasksTest, AWakeupEndsLongBeforeItsBoundWithoutARelease) {
    using namespace std::chrono_literals;
    for (const SizeCase& size : SIZES) {
        SCOPED_TRACE(size.name);
        auto step = std::async(std::launch::async, [&size] {
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::atomic<int>> visits(size.items);
            {
                varnello::WorkerWakeup wakeup(size.items, std::chrono::microseconds(20s));
                varnello::forEachItem(size.items, [&visits](std::size_t i) { ++visits[i]; });
            }
            for (const std::atomic<int>& v : visits) {
                EXPECT_EQ(v.load(), 1);
            }
            return std::chrono::steady_clock::now() - start;
        });
        ASSERT_EQ(step.wait_for(30s), std::future_status::ready);
        EXPECT_LT(step.get(), 10s);
    }
}
