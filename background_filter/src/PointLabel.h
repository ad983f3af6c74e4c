#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <background_filter/BackgroundFilter.h>
#include <background_filter/BinIndex.h>
#include <background_filter/ProbabilisticBackgroundModel.h>

// The label of one point from the bins of its ring, shared by the classification and the ring
// passes of the probabilistic model.
//
// Threading: none; the bins must not change meanwhile. Failures: none; a point whose angular bin
// lies outside the ring is reported to the caller.

namespace varnello {
namespace detail {

// The distance bin of a coordinate 0 ≤ x ≤ D: ⌊x⌋, which for x ≥ 0 is its truncation.
inline std::int32_t binOfCoordinate(float x) { return static_cast<std::int32_t>(x); }

// What a point's label reads of the settings and of its ring, as plain values.
struct RingLabels {
    const BackgroundFilter::Bin* bins;  // the ring's first bin
    std::uint64_t numDistanceBins;
    std::int32_t lastA;
    std::int32_t lastD;
    bool useNanAsUnobstructed;
    bool intensityFilterEnabled;
    float localIntensityDiffRatio;
    float intensityThreshold;
};

// The label of a point of angular bin a and distance bin d of the ring: background when its bin or
// one beside it is, or when the intensity filter takes it; otherwise it stays as it is.
inline __attribute__((always_inline)) void labelFromBins(const RingLabels& ring, std::int32_t a, std::int32_t d,
                                                         float intensity, pellin::PointClassification& label) {
    const BackgroundFilter::Bin* own =
        ring.bins + static_cast<std::uint64_t>(a) * ring.numDistanceBins + static_cast<std::uint64_t>(d);
    const BackgroundFilter::Bin& previous = a > 0 ? own[-static_cast<std::ptrdiff_t>(ring.numDistanceBins)] : *own;
    const BackgroundFilter::Bin& next = a < ring.lastA ? own[ring.numDistanceBins] : *own;
    if (ProbabilisticBackgroundModel::isPointClassificationProbBackground(*own, previous, next)) {
        label = pellin::PointClassification::background();
    } else if (ring.intensityFilterEnabled) {
        const float m = own->localIntensity;
        if ((m > 0.0f && (m - intensity) / m >= ring.localIntensityDiffRatio) || intensity <= ring.intensityThreshold) {
            label = pellin::PointClassification::background();
        }
    }
}

// The label of a point nearer than maxBinDistance (or with no return), by labelFromBins. a: its
// angular bin; x: its distance coordinate (a return only). False when the point needs a bin and
// a maps to none.
inline __attribute__((always_inline)) bool labelNearPoint(const RingLabels& ring, float range, float theta,
                                                          float intensity, std::int32_t a, float x,
                                                          pellin::PointClassification& label) {
    const bool isHit = bin_index::isReturn(range);
    if (!isHit && (!ring.useNanAsUnobstructed || std::isnan(theta))) {
        return true;
    }
    if (a < 0 || a > ring.lastA) {
        return false;
    }
    labelFromBins(ring, a, isHit ? std::min(binOfCoordinate(x), ring.lastD) : ring.lastD, intensity, label);
    return true;
}

}  // namespace detail
}  // namespace varnello
