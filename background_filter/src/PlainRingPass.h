#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include <background_filter/BackgroundFilter.h>
#include <pellin_types/PointClassification.h>

#include "BinSteps.h"
#include "LowerBins.h"
#include "PointLabel.h"
#include "Prefetch.h"

// The plain update and the labels of one ring whose angular bins rise strictly over its returns
// (each ray touched once per update) with the plain options (missing returns are no free space,
// the plain lowering step). The update and the labels run as two tight loops over runs of
// columns, on plain values copied once per ring: the bins' float stores could otherwise alias
// the settings read through a pointer, which the loop would then reload after every store.
//
// Threading: none; the caller owns the ring's bins. Failures: none; the caller has checked that
// every return maps to a bin of the ring.

namespace varnello {
namespace detail {

// The smallest float at or above a distance limit m > 0, so that for every float r (NaN
// included) r < nearLimit(m) exactly when double(r) < m.
inline float nearLimit(double m) {
    if (!(m <= static_cast<double>(FLT_MAX))) {
        return std::numeric_limits<float>::infinity();
    }
    const float f = static_cast<float>(m);  // the nearest float: at most one step below m
    return static_cast<double>(f) < m ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

// What the plain update of one ring reads, as plain values.
struct PlainRing {
    BackgroundFilter::Bin* bins;           // the ring's first bin
    std::uint16_t* nanCounts;              // per angular bin: missing returns in a row
    const BackgroundFilter::Polar* polar;  // the ring's points
    const BackgroundFilter::Intensity* intensity;
    const std::int32_t* angular;  // per column: the angular bin
    const float* distance;        // per column: the distance coordinate of a near return
    std::uint64_t columns;
    std::uint64_t numDistanceBins;
    std::uint32_t numAngularBins;
    std::int32_t lastD;
    float nearLimit;  // nearLimit(maxBinDistance)
    float backgroundStep;
    float foregroundStep;
    float averagingUp;
    float averagingDown;
};

// Points ahead of the one at hand whose bins the look-ahead fetches.
constexpr std::uint64_t PLAIN_LOOKAHEAD = 16;

// The update of the returns among columns [from, to) of the ring, each as the only point on its
// ray: the bins in front of its return lowered, its bin and the neighbour its fraction points to
// raised, the intensity averaged into its bin. LookAhead: the bins of the column
// PLAIN_LOOKAHEAD on (around the ring) are fetched meanwhile.
template <bool LookAhead>
void updatePlainRun(const PlainRing& ring, std::uint64_t from, std::uint64_t to) {
    const PlainRing r = ring;
    for (std::uint64_t c = from; c < to; ++c) {
        if (LookAhead) {
            const std::uint64_t ahead =
                c + PLAIN_LOOKAHEAD < r.columns ? c + PLAIN_LOOKAHEAD : c + PLAIN_LOOKAHEAD - r.columns;
            const float aheadRange = r.polar[ahead].range;
            const std::int32_t a = r.angular[ahead];
            if (static_cast<std::uint32_t>(a) < r.numAngularBins) {
                const std::int32_t d = aheadRange < r.nearLimit && bin_index::isReturn(aheadRange)
                                           ? std::min(binOfCoordinate(r.distance[ahead]), r.lastD)
                                           : r.lastD;
                prefetchRay(r.bins, r.numAngularBins, r.numDistanceBins, a, d);
            }
        }
        const float range = r.polar[c].range;
        if (!bin_index::isReturn(range)) {
            continue;
        }
        const std::uint64_t a = static_cast<std::uint64_t>(r.angular[c]);
        BackgroundFilter::Bin* ray = r.bins + a * r.numDistanceBins;
        r.nanCounts[a] = 0;
        std::int32_t hit = r.lastD;
        std::int32_t neighbour = -1;
        if (range < r.nearLimit) {
            const float x = r.distance[c];
            const std::int32_t d = binOfCoordinate(x);
            // Which side is as good as random from point to point: no branch to mispredict.
            neighbour = d - 1 + 2 * static_cast<std::int32_t>(x - static_cast<float>(d) > 0.5f);
            hit = std::min(d, r.lastD);
        }
        lowerBinRun(ray, hit, r.foregroundStep);
        BackgroundFilter::Bin& hitBin = ray[hit];
        raiseBin(hitBin, r.backgroundStep);
        averageIntensity(hitBin, r.intensity[c].intensity, r.averagingUp, r.averagingDown);
        // The neighbour is the hit bin itself only for a return whose coordinate rounds to the
        // end of the covered range; raised once already.
        if (static_cast<std::uint32_t>(neighbour) <= static_cast<std::uint32_t>(r.lastD) && neighbour != hit) {
            raiseBin(ray[neighbour], r.backgroundStep);
        }
    }
}

// The labels of the returns among columns [from, to) of the ring, once the rays they read are
// done: background at or beyond maxBinDistance, else by their bins (labelFromBins). A missing
// return keeps its label.
inline void labelPlainRun(const PlainRing& ring, const RingLabels& labels, std::uint64_t from, std::uint64_t to,
                          pellin::PointClassification* classes) {
    const PlainRing r = ring;
    const RingLabels l = labels;
    for (std::uint64_t c = from; c < to; ++c) {
        const float range = r.polar[c].range;
        if (!bin_index::isReturn(range)) {
            continue;
        }
        if (!(range < r.nearLimit)) {
            classes[c] = pellin::PointClassification::background();
            continue;
        }
        labelFromBins(l, r.angular[c], std::min(binOfCoordinate(r.distance[c]), r.lastD), r.intensity[c].intensity,
                      classes[c]);
    }
}

// The columns of steps [kFrom, kTo) of a pass over a ring of that many columns that starts at
// column start and wraps: f(from, to) for each run of columns, in step order.
template <class F>
void forColumnsOfSteps(std::uint64_t columns, std::uint64_t start, std::uint64_t kFrom, std::uint64_t kTo, F&& f) {
    const std::uint64_t wrap = columns - start;  // the step that reaches column 0
    if (kFrom < kTo && kFrom < wrap) {
        f(start + kFrom, start + std::min(kTo, wrap));
    }
    if (kFrom < kTo && kTo > wrap) {
        f(std::max(kFrom, wrap) - wrap, kTo - wrap);
    }
}

}  // namespace detail
}  // namespace varnello
