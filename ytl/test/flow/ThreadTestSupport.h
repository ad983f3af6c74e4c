#pragma once

// Small synchronisation helpers for tests of stages with worker threads: they let a test wait for
// exactly the events it expects instead of sleeping. Every wait is bounded: a wait that runs out
// records a test failure (from whichever thread waited) and returns, so that a hang becomes a
// failure within seconds instead of the test program's timeout.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace varnello {
namespace testing {

/// How long any helper waits for an event that should come at once.
constexpr std::chrono::seconds WAIT_BOUND{10};

/// Waits for a future within the bound; false (and a failure) when it did not become ready.
template <typename T>
bool becomesReady(const std::future<T>& future) {
    if (future.wait_for(WAIT_BOUND) == std::future_status::ready) {
        return true;
    }
    ADD_FAILURE() << "a future was not ready within " << WAIT_BOUND.count() << " s";
    return false;
}

/// Runs `scenario` on a thread of its own and waits for it within the bound. A scenario that does
/// not finish holds locks and stack objects that cannot be cleaned up: the program then says which
/// scenario deadlocked and ends at once with a failure.
template <typename Scenario>
void finishesOrEndsTheProgram(const char* what, Scenario scenario) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread runner([&] {
        scenario();
        finished.set_value();
    });
    if (done.wait_for(WAIT_BOUND) != std::future_status::ready) {
        std::cout.flush();
        std::cerr << what << " did not finish within " << WAIT_BOUND.count() << " s: a deadlock" << std::endl;
        std::_Exit(1);
    }
    runner.join();
}

/// A gate that blocks waiters until it is opened; once open it stays open.
class Gate {
public:
    // Notifies under the lock, so that a waiter that returns may destroy the gate at once.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }

    /// Blocks until the gate is open, at most WAIT_BOUND; false (and a failure) when it stayed shut.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (condition_.wait_for(lock, WAIT_BOUND, [this] { return open_; })) {
            return true;
        }
        ADD_FAILURE() << "a gate stayed shut for " << WAIT_BOUND.count() << " s";
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool open_ = false;
};

/// Collects values from any thread; a test waits until a number of them has arrived.
/// Declare it before the stage that feeds it, so that the stage's worker has ended when it goes.
template <typename T>
class Recorder {
public:
    void add(const T& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(value);
        condition_.notify_all();
    }

    /// Blocks until at least count values have arrived, at most WAIT_BOUND, and returns all that
    /// arrived; fewer than count (and a failure) when the bound ran out.
    std::vector<T> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!condition_.wait_for(lock, WAIT_BOUND, [&] { return values_.size() >= count; })) {
            ADD_FAILURE() << "only " << values_.size() << " of " << count << " values arrived within "
                          << WAIT_BOUND.count() << " s";
        }
        return values_;
    }

    std::vector<T> values() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<T> values_;
};

}  // namespace testing
}  // namespace varnello
