#pragma once

// How long a piece of work takes on the steady clock, whatever clock the work itself reads.

#include <chrono>
#include <functional>

inline std::chrono::nanoseconds realTimeOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - start;
}
