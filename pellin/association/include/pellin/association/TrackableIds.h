#pragma once

#include <pellin_types/TrackableID.h>

#include <cstdint>

namespace varnello::pellin::modules {

/// Unix time 2022-01-01 10:17:20 UTC: second 0 of time-stamped trackable identifiers.
constexpr std::uint64_t TRACKABLE_ID_EPOCH = 1641032240;

/// The time-stamped identifier that follows current at the given seconds since the epoch: the
/// seconds in the high word and a count in the low word. The count restarts only when the clock's
/// second is later than the counter's; an equal or earlier second (the clock stepped back) keeps
/// counting, so no identifier still alive is handed out again.
constexpr std::uint64_t timestampedSuccessor(std::uint64_t current, std::uint32_t seconds) noexcept {
    return seconds > (current >> 32) ? static_cast<std::uint64_t>(seconds) << 32 : current + 1;
}

/// A new identifier from the process-wide time-stamped counter, for a clock reading of
/// unixSeconds. Lock-free (a compare-and-swap loop), any thread.
TrackableID nextTimestampedTrackableId(std::uint64_t unixSeconds) noexcept;

}  // namespace varnello::pellin::modules
