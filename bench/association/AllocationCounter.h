#pragma once

#include <cstddef>

namespace varnello::bench {

/// Calls of the global operator new in the process so far (linking this replaces it).
std::size_t allocationCount();

}  // namespace varnello::bench
