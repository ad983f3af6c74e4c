#pragma once

#include <cmath>
#include <cstdint>

#include <background_filter/BackgroundFilter.h>

// The steps a return takes on the bins it falls into, shared by every pass of the model update:
// the raise of a bin's background probability and its intensity average. Plain values in, the
// bin written in place.
//
// Threading: none; the caller owns the bin. Failures: none.

namespace varnello {
namespace detail {

// The probability raised by the step and held at 1 from above (r > 1 ? 1 : r, so a NaN stays),
// the count of lowering updates in a row restarted.
inline void raiseBin(BackgroundFilter::Bin& bin, float step) {
    const float raised = bin.backgroundProbability + step;
    bin.backgroundProbability = raised > 1.0f ? 1.0f : raised;
    bin.foregroundCount = 0;
}

// Follows rising intensities faster than falling ones (up and down: the weight of the old
// average). A non-finite intensity (a missing return has none) is left out: it would hold the
// average at NaN or infinity for good. The first intensity of a bin is taken as it is.
inline void averageIntensity(BackgroundFilter::Bin& bin, float intensity, float up, float down) {
    if (!std::isfinite(intensity)) {
        return;
    }
    if (bin.localIntensity == 0.0f) {
        bin.localIntensity = intensity;
        return;
    }
    const float k = intensity > bin.localIntensity ? up : down;
    bin.localIntensity = static_cast<float>(static_cast<double>(1.0f - k) * static_cast<double>(intensity) +
                                            static_cast<double>(k) * static_cast<double>(bin.localIntensity));
}

}  // namespace detail
}  // namespace varnello
