#include <pellin_types/TrackableID.h>

#include <atomic>

namespace varnello {
namespace pellin {

namespace {
// The one counter of the process; zero-initialised, so the first identifier is 1.
std::atomic<std::uint64_t> trackableIdCounter{0};
}  // namespace

TrackableID TrackableID::next() noexcept {
    std::uint64_t current = trackableIdCounter.load(std::memory_order_relaxed);
    std::uint64_t following = successor(current);
    while (!trackableIdCounter.compare_exchange_weak(current, following, std::memory_order_relaxed)) {
        following = successor(current);
    }
    return TrackableID(following);
}

}  // namespace pellin
}  // namespace varnello
