#include <pellin_types/TrackableID.h>

#include <atomic>

#include <ytl/AtomicAdvance.h>

namespace varnello {
namespace pellin {

namespace {
// The one counter of the process; zero-initialised, so the first identifier is 1.
std::atomic<std::uint64_t> trackableIdCounter{0};
}  // namespace

TrackableID TrackableID::next() noexcept {
    return TrackableID(successor(ytl::advanceAtomically(trackableIdCounter, successor)));
}

}  // namespace pellin
}  // namespace varnello
