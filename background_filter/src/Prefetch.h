#pragma once

#include <cstddef>
#include <cstdint>

#include <background_filter/BackgroundFilter.h>

// A hint to fetch the cache line of an address the caller is about to touch. GCC 12 drops
// __builtin_prefetch as dead code where the address comes from a guarded computation (as in the
// model update's look-ahead), so on x86 the instruction is written out; elsewhere the builtin
// stands. The address must lie within an object the caller owns; nothing is read.

namespace varnello {
namespace detail {

// Points ahead of the one at hand whose bins the model update fetches into the cache: enough to
// cover a miss to memory at the few nanoseconds a point takes.
constexpr std::size_t LOOKAHEAD_POINTS = 16;

inline void prefetchLine(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address);
#endif
}

// The bins a point's label reads: bin d of ray a (of numA rays of D bins from ringBins on) and the
// bins beside it at d.
inline void prefetchLabelBins(const BackgroundFilter::Bin* ringBins, std::uint32_t numA, std::uint64_t D,
                              std::int32_t a, std::int32_t d) {
    const BackgroundFilter::Bin* own = ringBins + static_cast<std::uint64_t>(a) * D + d;
    const std::ptrdiff_t side = static_cast<std::ptrdiff_t>(D);
    prefetchLine(own);
    prefetchLine(a > 0 ? own - side : own);
    prefetchLine(static_cast<std::uint32_t>(a) + 1 < numA ? own + side : own);
}

// The bins a point of ray a is about to touch when its walk ends at distance bin d < D: every
// cache line the walk writes, and the bins its label reads.
inline void prefetchRay(const BackgroundFilter::Bin* ringBins, std::uint32_t numA, std::uint64_t D, std::int32_t a,
                        std::int32_t d) {
    constexpr std::ptrdiff_t CACHE_LINE = 64;
    const BackgroundFilter::Bin* ray = ringBins + static_cast<std::uint64_t>(a) * D;
    const char* end = reinterpret_cast<const char*>(ray + d);
    for (const char* line = reinterpret_cast<const char*>(ray); line < end; line += CACHE_LINE) {
        prefetchLine(line);
    }
    prefetchLabelBins(ringBins, numA, D, a, d);
}

}  // namespace detail
}  // namespace varnello
