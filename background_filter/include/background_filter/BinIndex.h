#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// The conversions from a point's angle and range to model indices, shared by the background
// filters. Values come straight from a sensor, so every float-to-int conversion is range-checked
// first: a NaN or a value outside the signed 32-bit range gives the smallest 32-bit value, which
// every caller treats as a bad index.

namespace varnello {
namespace bin_index {

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;

// q truncated toward zero; NaN or outside int32 gives INT32_MIN.
inline std::int32_t truncateToInt32(double q) {
    if (!(q > -2147483649.0 && q < 2147483648.0)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(q);
}

// 2π divided by the bin count converted to float, in double precision, rounded to float.
inline float angularBinWidth(std::uint32_t numAngularBins) {
    return static_cast<float>(TWO_PI / static_cast<double>(static_cast<float>(numAngularBins)));
}

// An index equal to the bin count comes from rounding at the +π end (θ = float π lies just above
// π): it belongs to the last bin. Every other index is returned as it is, for the caller's check.
inline std::int32_t foldUpperEdge(std::int32_t index, std::int32_t numBins) {
    return index == numBins ? numBins - 1 : index;
}

// A range is a return when it is 0 or more; NaN and negative ranges are no return.
inline bool isReturn(float range) { return range >= 0.0f; }

}  // namespace bin_index
}  // namespace varnello
