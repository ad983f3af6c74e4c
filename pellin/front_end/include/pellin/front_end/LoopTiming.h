#pragma once

#include <clock/Clock.h>
#include <pellin/front_end/LoopSettings.h>
#include <ytl/Identifiers.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace varnello::pellin::modules {

/// The cap on every block of a shared clock once a fixed-rate loop or pipeline stops.
constexpr std::chrono::nanoseconds STOP_BLOCK_LIMIT{50000000};

/// How long a loop waits: what is left of its period, never below 0 nor above one period (a clock
/// that stepped back would otherwise stretch the wait).
inline Clock::Duration boundedWait(Clock::Duration period, Clock::Duration elapsed) {
    return std::clamp(period - elapsed, Clock::Duration::zero(), period);
}

/// The time stamp of each entry of a map from source names to stamped items (clouds or maps).
template <class Items>
std::map<std::string, std::uint64_t> stampsOf(const Items& items) {
    std::map<std::string, std::uint64_t> stamps;
    for (const auto& entry : items) {
        stamps.emplace(entry.first, static_cast<const ytl::TimeStamp&>(entry.second).value);
    }
    return stamps;
}

}  // namespace varnello::pellin::modules
