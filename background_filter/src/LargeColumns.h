#pragma once

#include <cstddef>
#include <cstdint>

#include <ytl/Slice.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace varnello {
namespace detail {

// The size of a transparent huge page on the platforms this server runs on.
constexpr std::uintptr_t HUGE_PAGE_BYTES = std::uintptr_t{2} << 20;

// Asks the kernel to back the whole huge pages inside [begin, begin + bytes) with huge pages. A
// model's columns are tens of megabytes that the pass which builds them touches first: with 4 KiB
// pages that first touch is a page fault every 4 KiB (about 80 ms for the 79 MB of a 32-ring
// model, on every LiDAR's first cloud at once), with huge pages about a sixth of it. Advice only:
// true when the kernel took it; where it has no transparent huge pages, or refuses, the memory
// stays as it is and nothing fails. Memory already touched keeps its pages. Where free memory is
// fragmented, a kernel that defragments advised regions (its default) compacts on the touching
// thread, or falls back to 4 KiB pages: that first touch may then take longer than without the
// advice (seen: several hundred milliseconds per model with 16 LiDARs starting at once, while
// builds filled the machine's memory with page cache).
inline bool adviseHugePages(const void* begin, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    if (bytes < HUGE_PAGE_BYTES || start > UINTPTR_MAX - bytes) {
        return false;
    }
    const std::uintptr_t first = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    const std::uintptr_t last = (start + bytes) & ~(HUGE_PAGE_BYTES - 1);
    if (last <= first) {
        return false;
    }
    return madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
#else
    (void)begin;
    (void)bytes;
    return false;
#endif
}

// Gives an empty column room for count elements, in huge pages where the kernel has them, before
// anything touches that room.
template <class T>
void reserveLargeColumn(ytl::Slice<T>& column, std::size_t count) {
    column.reserve(count);
    adviseHugePages(column.cbegin(), count * sizeof(T));
}

}  // namespace detail
}  // namespace varnello
