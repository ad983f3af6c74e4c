#pragma once

// Small synchronisation helpers for tests of stages with worker threads: they let a test wait for
// exactly the events it expects instead of sleeping.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace varnello {
namespace testing {

/// A gate that blocks waiters until it is opened; once open it stays open.
class Gate {
public:
    // Notifies under the lock, so that a waiter that returns may destroy the gate at once.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return open_; });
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

    /// Blocks until at least count values have arrived and returns all of them.
    std::vector<T> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [&] { return values_.size() >= count; });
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
