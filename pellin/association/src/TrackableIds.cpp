#include <pellin/association/TrackableIds.h>

#include <atomic>

namespace varnello::pellin::modules {

namespace {
// Shared by every association object of both frames and every pipeline of the process.
std::atomic<std::uint64_t> timestampedCounter{0};
}  // namespace

TrackableID nextTimestampedTrackableId(std::uint64_t unixSeconds) noexcept {
    const auto seconds = static_cast<std::uint32_t>(unixSeconds - TRACKABLE_ID_EPOCH);
    std::uint64_t current = timestampedCounter.load(std::memory_order_relaxed);
    std::uint64_t next = timestampedSuccessor(current, seconds);
    while (!timestampedCounter.compare_exchange_weak(current, next, std::memory_order_relaxed)) {
        next = timestampedSuccessor(current, seconds);
    }
    return TrackableID(next);
}

}  // namespace varnello::pellin::modules
