/*
 * Turns a client's seconds and nanoseconds into one checked 64-bit count, and steps the replay
 * factor by powers of two within limits. Both time conversions go through scaled and differ only
 * in unit and remainder.
 */
#include "play/PlaybackTimes.h"

#include <algorithm>
#include <limits>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

namespace {

constexpr std::int32_t NANOS_PER_SECOND = 1000000000;
constexpr std::int32_t NANOS_PER_MILLISECOND = 1000000;
constexpr double FACTOR_STEP = 2.0;

/// seconds x unit + extra, when both are in range and the result fits 64 bits.
std::optional<std::int64_t> scaled(std::int64_t seconds, std::int32_t nanos, std::int64_t unit, std::int64_t extra) {
    // Dividing the limit avoids the overflow that multiplying first could cause. For a seek,
    // 9,223,372,036 s fits with 0 ns but is refused with 900,000,000 ns.
    if (seconds < 0 || nanos < 0 || nanos >= NANOS_PER_SECOND ||
        seconds > (std::numeric_limits<std::int64_t>::max() - extra) / unit) {
        return std::nullopt;
    }
    return seconds * unit + extra;
}

}  // namespace

std::optional<std::chrono::nanoseconds> seekOffset(std::int64_t seconds, std::int32_t nanos) {
    const auto count = scaled(seconds, nanos, NANOS_PER_SECOND, nanos);
    return count ? std::optional<std::chrono::nanoseconds>(*count) : std::nullopt;
}

std::optional<std::chrono::milliseconds> stepDuration(std::int64_t seconds, std::int32_t nanos) {
    // 1 s and 500,000,000 ns give 1500 ms; 999,999 ns alone give 0 ms.
    const auto count = scaled(seconds, nanos, 1000, nanos / NANOS_PER_MILLISECOND);
    return count ? std::optional<std::chrono::milliseconds>(*count) : std::nullopt;
}

// Clamping makes steps irreversible: with a largest factor of 10, 8 goes up to 10 and then down to
// 5.
float changedReplayFactor(float factor, bool faster, double smallest, double largest) {
    const double current = factor;
    return static_cast<float>(faster ? std::min(current * FACTOR_STEP, largest)
                                     : std::max(current / FACTOR_STEP, smallest));
}

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
