#pragma once

#include <cstddef>

namespace varnello {
namespace bench {

// Bytes on the heap now, and the most since the last reset (every malloc of the process).
std::size_t heapInUse();
std::size_t heapPeak();
void resetHeapPeak();
// Allocations made so far (every malloc, calloc, realloc and aligned allocation of the process).
std::size_t heapAllocations();

}  // namespace bench
}  // namespace varnello
