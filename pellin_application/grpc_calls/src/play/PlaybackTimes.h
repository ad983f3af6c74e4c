#pragma once

// The offsets of the Playback call's SEEK and STEP from a client's time stamp (seconds and
// nanoseconds), checked before any arithmetic: a negative time, nanoseconds outside 0 to
// 999,999,999 or a product beyond 64 bits gives no offset.
// Threading: pure functions. Failure mode: an empty optional.

#include <chrono>
#include <cstdint>
#include <optional>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

/// seconds x 10^9 + nanos.
std::optional<std::chrono::nanoseconds> seekOffset(std::int64_t seconds, std::int32_t nanos);
/// seconds x 1000 + nanos / 10^6 (integer division).
std::optional<std::chrono::milliseconds> stepDuration(std::int64_t seconds, std::int32_t nanos);

/// The replay factor after SPEED_UP (doubled, at most `largest`) or SLOW_DOWN (halved, at least
/// `smallest`), computed in double precision.
float changedReplayFactor(float factor, bool faster, double smallest, double largest);

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
