#pragma once

#include <cmath>
#include <cstddef>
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

// The weights of the intensity average, as the double products take them: of the old average
// (up for a rising intensity, down for a falling one) and of the new intensity (1 - that, in
// float); index 1 rising, 0 falling.
struct AveragingWeights {
    double oldWeight[2];
    double newWeight[2];

    static AveragingWeights of(float up, float down) {
        return AveragingWeights{{static_cast<double>(down), static_cast<double>(up)},
                                {static_cast<double>(1.0f - down), static_cast<double>(1.0f - up)}};
    }
};

// Follows rising intensities faster than falling ones. A non-finite intensity (a missing return
// has none) is left out: it would hold the average at NaN or infinity for good. The first
// intensity of a bin is taken as it is. Whether the intensity rises varies from point to point:
// it picks the weights by index, not by a branch.
inline void averageIntensity(BackgroundFilter::Bin& bin, float intensity, const AveragingWeights& weights) {
    if (!std::isfinite(intensity)) {
        return;
    }
    const float old = bin.localIntensity;
    if (old == 0.0f) {
        bin.localIntensity = intensity;
        return;
    }
    const std::size_t rising = intensity > old ? 1 : 0;
    bin.localIntensity = static_cast<float>(weights.newWeight[rising] * static_cast<double>(intensity) +
                                            weights.oldWeight[rising] * static_cast<double>(old));
}

}  // namespace detail
}  // namespace varnello
