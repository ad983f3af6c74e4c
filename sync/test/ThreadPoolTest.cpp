/*
 * Checks the pool from the outside, through futures: results, how many tasks run at once, start
 * order, failures and shutdown. Gates hold tasks where several workers are involved; a pool of one
 * worker keeps later tasks waiting while one runs. The pool's destructor joins its workers, so a
 * task held at a gate has to be released before the pool goes out of scope.
 */
#include <sync/ThreadPool.h>

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using varnello::testing::Gate;
using varnello::testing::Recorder;

TEST(ThreadPool, ReturnsResultsThroughFutures) {
    ThreadPool pool(2);
    auto sum = pool.enqueue([](int a, int b) { return a + b; }, 2, 3);
    auto text = pool.enqueue([](const std::string& s) { return s + "!"; }, std::string("done"));
    auto nothing = pool.enqueue([] {});
    EXPECT_EQ(sum.get(), 5);
    EXPECT_EQ(text.get(), "done!");
    nothing.get();
}

TEST(ThreadPool, RunsAsManyTasksAsWorkersAndStartsTheRestInSubmissionOrder) {
    constexpr int workers = 4;
    constexpr int tasks = 10;
    std::vector<Gate> gates(tasks);
    Recorder<int> started;
    ThreadPool pool(workers);
    std::vector<std::future<void>> done;
    for (int i = 0; i < tasks; ++i) {
        done.push_back(pool.enqueue([&, i] {
            started.add(i);
            gates[i].wait();
        }));
    }

    std::vector<int> first = started.waitFor(workers);
    // The four workers start side by side, so the order in which they record their tasks varies.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3}));
    // Free one worker at a time: the task that starts next is always the oldest waiting one.
    for (int next = workers; next < tasks; ++next) {
        // For `next` = 4 this opens gate 0: task 0 ends and its worker takes task 4, the oldest
        // one waiting.
        gates[next - workers].open();
        EXPECT_EQ(started.waitFor(next + 1).back(), next);
    }
    for (int i = tasks - workers; i < tasks; ++i) {
        gates[i].open();
    }
    for (auto& future : done) {
        future.get();
    }
}

TEST(ThreadPool, CallableFailureReachesTheFutureAndTheWorkerSurvives) {
    std::vector<std::string> reports;
    ThreadPool pool(1);
    pool.setLoggerFunc([&reports](const std::string& text) { reports.push_back(text); });
    auto failing = pool.enqueue([]() -> int { throw std::invalid_argument("bad input"); });
    EXPECT_THROW(failing.get(), std::invalid_argument);
    EXPECT_EQ(pool.enqueue([] { return 7; }).get(), 7);
    // The packaged task puts the exception into the future, so it does not reach the worker's
    // reporting.
    EXPECT_TRUE(reports.empty());
}

TEST(ThreadPool, StoppingPoolRefusesNewTasksAndDropsWaitingOnes) {
    auto pool = std::make_unique<ThreadPool>(1);
    // `reset` clears the unique_ptr before it runs the destructor, so the running task needs its
    // own pointer to reach the pool meanwhile.
    ThreadPool* raw = pool.get();
    Gate running;
    std::promise<std::string> refusal;
    std::vector<std::future<int>> waiting;
    std::mutex waitingMutex;

    // The running task keeps submitting until the destructor has begun to stop the pool.
    auto runningTask = pool->enqueue([&] {
        running.open();
        for (;;) {
            try {
                auto future = raw->enqueue([] { return 1; });
                std::lock_guard<std::mutex> lock(waitingMutex);
                waiting.push_back(std::move(future));
            } catch (const std::runtime_error& e) {
                refusal.set_value(e.what());
                return;
            }
            std::this_thread::yield();
        }
    });
    std::future<int> queuedFirst = pool->enqueue([] { return 2; });
    running.wait();
    // Returns after the worker is joined, and the running task ends only when `enqueue` throws. No
    // other thread touches `waiting` from then on, so the next line needs no lock.
    pool.reset();
    waiting.push_back(std::move(queuedFirst));

    EXPECT_EQ(refusal.get_future().get(), "enqueue on stopped ThreadPool");
    runningTask.get();
    for (auto& future : waiting) {
        try {
            future.get();
            ADD_FAILURE() << "a task queued before the stop was run";
        } catch (const std::future_error& e) {
            EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        }
    }
}

TEST(ThreadPool, PoolWithoutWorkersRunsNothing) {
    std::future<int> never;
    {
        ThreadPool pool(0);
        // Accepted and queued, but there is no worker to take it; the pool's destructor destroys
        // the task, which breaks its promise.
        never = pool.enqueue([] { return 1; });
    }
    EXPECT_THROW(never.get(), std::future_error);
}

}  // namespace
