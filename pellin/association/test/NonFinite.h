#pragma once

// The non-finite values the association's tests feed where a distance or overlap is undefined.

#include <limits>

namespace varnello::pellin::modules {

inline constexpr double inf = std::numeric_limits<double>::infinity();
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();

}  // namespace varnello::pellin::modules
