#pragma once

// Test support: a system clock the test moves by hand, standing still or following real time (for
// due times that the code under test takes from the real clock); every reading is counted.

#include <atomic>
#include <chrono>
#include <mutex>

namespace ptz_test {

struct TestClock {
    using TimePoint = std::chrono::system_clock::time_point;

    explicit TestClock(bool followsRealTime = false) : follows(followsRealTime) {}

    TimePoint read() {
        ++readings;
        const std::lock_guard<std::mutex> lock(mutex);
        return (follows ? std::chrono::system_clock::now() : start) + offset;
    }
    void advance(std::chrono::milliseconds step) {
        const std::lock_guard<std::mutex> lock(mutex);
        offset += step;
    }

    const bool follows;
    std::atomic<int> readings{0};

private:
    std::mutex mutex;
    const TimePoint start = std::chrono::system_clock::now();
    std::chrono::milliseconds offset{0};
};

}  // namespace ptz_test
