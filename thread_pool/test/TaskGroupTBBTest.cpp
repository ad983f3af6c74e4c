#include <thread_pool/TaskGroupTBB.h>

#include <logging_manager/testing/LogCapture.h>

#include <gtest/gtest.h>

#include <tbb/global_control.h>
#include <tbb/task.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

using varnello::TaskGroupTBB;

namespace {

// The warning of a group destroyed before its tasks finished.
const std::string UNFINISHED = "unfinished task(s)";

// A task argument whose last owner, when destroyed, tells the test so and then takes a moment:
// the task's job is gone while TBB has not yet counted the task as finished.
class SlowLastRelease {
public:
    explicit SlowLastRelease(std::promise<void>* begun) : begun_(begun) {}
    SlowLastRelease(SlowLastRelease&& other) noexcept : begun_(std::exchange(other.begun_, nullptr)) {}
    SlowLastRelease& operator=(SlowLastRelease&&) = delete;
    ~SlowLastRelease() {
        if (begun_ != nullptr) {
            begun_->set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::promise<void>* begun_;
};

bool isBrokenPromise(std::future<int>& future) {
    try {
        future.get();
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise;
    }
    return false;
}

}  // namespace

TEST(TaskGroupTBBTest, ResultsAndExceptionsReachTheFutures) {
    TaskGroupTBB group;
    std::vector<std::future<int>> futures;
    for (int i = 0; i < 100; ++i) {
        futures.push_back(group.run([](int a, int b) { return a * b; }, i, 2));
    }
    auto failing = group.run([] { throw std::logic_error("task failed"); });
    EXPECT_FALSE(group.wait());
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(futures[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(futures[i].get(), 2 * i);
    }
    EXPECT_THROW(failing.get(), std::logic_error);
}

TEST(TaskGroupTBBTest, ArgumentsAreCopiedUnlessWrapped) {
    // In an arena of one thread the tasks run only once the caller waits, after the changes below.
    tbb::task_arena arena(1);
    arena.execute([] {
        TaskGroupTBB group;
        int value = 1;
        int target = 0;
        auto copied = group.run(
            [](int v, int& t) {
                t = v;
                return v;
            },
            value, std::ref(target));
        value = 2;
        EXPECT_EQ(target, 0);
        EXPECT_FALSE(group.wait());
        EXPECT_EQ(copied.get(), 1);
        EXPECT_EQ(target, 1);
    });
}

TEST(TaskGroupTBBTest, CancelledGroupIsReportedAndUsableAgain) {
    TaskGroupTBB group;
    group.run([] { tbb::task::current_context()->cancel_group_execution(); });
    EXPECT_TRUE(group.wait());
    auto next = group.run([] { return 3; });
    EXPECT_FALSE(group.wait());
    EXPECT_EQ(next.get(), 3);
}

TEST(TaskGroupTBBTest, DestroyingAGroupWithUnfinishedTasksCancelsLogsAndNeverThrows) {
    ScopedLogCapture log;
    // In an arena of one thread the tasks only run when the caller waits, so none has started
    // when the group goes.
    tbb::task_arena arena(1);
    std::vector<std::future<int>> futures;
    arena.execute([&] {
        TaskGroupTBB group;
        for (int i = 0; i < 3; ++i) {
            futures.push_back(group.run([i] { return i; }));
        }
    });
    for (auto& future : futures) {
        EXPECT_TRUE(isBrokenPromise(future));
    }
    EXPECT_EQ(log.count(UNFINISHED), 1u);

    // Also while an exception unwinds the stack.
    EXPECT_THROW(arena.execute([&] {
        TaskGroupTBB group;
        futures.push_back(group.run([] { return 0; }));
        throw std::runtime_error("leaving early");
    }),
                 std::runtime_error);
    EXPECT_TRUE(isBrokenPromise(futures.back()));
    EXPECT_EQ(log.count(UNFINISHED), 2u);

    // A group whose tasks have all finished goes quietly.
    {
        TaskGroupTBB group;
        auto done = group.run([] { return 1; });
        group.wait();
        EXPECT_EQ(done.get(), 1);
    }
    EXPECT_EQ(log.count(UNFINISHED), 2u);
}

TEST(TaskGroupTBBTest, GroupWhoseLastTaskIsStillBeingReleasedGoesQuietly) {
    // At least one worker thread, so that the task runs while the caller does not wait.
    tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 2);
    ScopedLogCapture log;
    std::promise<void> begun;
    std::future<void> released = begun.get_future();
    EXPECT_NO_THROW({
        TaskGroupTBB group;
        // The future is dropped at once, so the job holds the argument's last owner.
        group.run([](const SlowLastRelease&) {}, SlowLastRelease(&begun));
        ASSERT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    });
    EXPECT_EQ(log.count(UNFINISHED), 0u);
}

// A task run in another arena is run by that arena's threads only, and the group's wait covers it.
TEST(TaskGroupTBBTest, TasksRunInAnotherArenaAreWaitedFor) {
    tbb::task_arena arena(2, 1);
    TaskGroupTBB group;
    std::atomic<int> insideArena{0};
    std::vector<std::future<int>> futures;
    for (int i = 0; i < 16; ++i) {
        futures.push_back(group.runIn(
            arena,
            [&insideArena](int value) {
                insideArena += tbb::this_task_arena::max_concurrency() == 2 ? 1 : 0;
                return value;
            },
            i));
    }
    group.wait();
    EXPECT_EQ(insideArena.load(), 16);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(futures[static_cast<std::size_t>(i)].wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(futures[static_cast<std::size_t>(i)].get(), i);
    }
}
