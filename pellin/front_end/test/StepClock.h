#pragma once

// A clock under a test's control, for the fixed-rate loops: its time moves only when the test moves
// it, and each block waits until the test releases one (or a block limit is set), recording the
// duration asked for.

#include <clock/Clock.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace varnello::pellin::modules::testing {

class StepClock : public Clock {
public:
    void block(const Duration& d) const override {
        std::unique_lock<std::mutex> lock(mutex_);
        requested_.push_back(d);
        changed_.notify_all();
        changed_.wait(lock, [this] { return permits_ > 0 || limited_; });
        if (permits_ > 0) {
            --permits_;
        }
    }
    TimePoint currentTime() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void limitBlocks(const Duration& limit) override {
        std::lock_guard<std::mutex> lock(mutex_);
        limited_ = limit.count() > 0;
        changed_.notify_all();
    }

    void advance(Duration d) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += d;
    }
    /// Releases one block.
    void tick() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++permits_;
        changed_.notify_all();
    }
    /// Waits (bounded) until `count` blocks have begun in all.
    bool waitForBlocks(std::size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return requested_.size() >= count; });
    }
    /// Releases one block and waits until the next one has begun: one whole cycle of a loop.
    bool cycle() {
        const std::size_t before = blocks();
        tick();
        return waitForBlocks(before + 1);
    }
    std::size_t blocks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requested_.size();
    }
    Duration lastRequest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requested_.empty() ? Duration(-1) : requested_.back();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<Duration> requested_;
    mutable int permits_ = 0;
    bool limited_ = false;
    TimePoint now_{};
};

}  // namespace varnello::pellin::modules::testing
