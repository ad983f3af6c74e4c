#pragma once
// Heap allocations made through operator new in this benchmark program, the
// filter library's included (the counting operator new replaces the global
// one for the whole program). The count is atomic: any thread may allocate.

#include <cstddef>

namespace varnello::bench {

/// Number of operator new calls since the program started.
std::size_t allocationsSoFar();

}  // namespace varnello::bench
