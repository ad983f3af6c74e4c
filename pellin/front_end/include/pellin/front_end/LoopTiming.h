#pragma once

#include <clock/Clock.h>
#include <logging_manager/Logger.h>
#include <ytl/Identifiers.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The tracker frequency without settings, in hertz.
constexpr int DEFAULT_LOOP_FREQUENCY = 10;
/// The cap on every block of a shared clock once a fixed-rate loop or pipeline stops.
constexpr std::chrono::nanoseconds STOP_BLOCK_LIMIT{50000000};

/// The period of the fixed-rate loops, from "TrackerPipeline"/"frequency" below the settings'
/// current path (integer hertz, default 10; a text that is no integer counts as 10). Below 1 Hz:
/// warned "Invalid frequency of f Hz. Using default frequency of 10 Hz instead" and 10 used; above
/// 1000 Hz (whose whole-millisecond period would be 0): warned "Invalid frequency of f Hz. Using
/// frequency of 1000 Hz instead" and 1000 used. Returns the period in whole milliseconds.
std::int64_t readLoopPeriodMs(SettingsManager& settings, const Logger& logger);

/// The period in milliseconds of a frequency, with the same bounds and warnings.
std::int64_t loopPeriodMs(int frequency, const Logger& logger);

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
