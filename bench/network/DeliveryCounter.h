#pragma once

// Counts deliveries made on other threads and lets the benchmark thread sleep until a total is
// reached: a waiting benchmark thread must not spin, since on a pinned run it would take a core
// from the very threads it waits for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class DeliveryCounter {
public:
    /// Called by the delivering threads; wakes the waiter only once its total is reached.
    void add(long count = 1) {
        const long now = count_.fetch_add(count) + count;
        if (now >= target_.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            condition_.notify_all();
        }
    }
    /// Sleeps until `total` deliveries were counted (at most 10 s); false on the time limit.
    bool waitFor(long total) {
        target_ = total;
        std::unique_lock<std::mutex> lock(mutex_);
        return condition_.wait_for(lock, std::chrono::seconds(10), [&] { return count_.load() >= total; });
    }
    long count() const { return count_.load(); }

private:
    std::atomic<long> count_{0};
    std::atomic<long> target_{0};
    std::mutex mutex_;
    std::condition_variable condition_;
};
