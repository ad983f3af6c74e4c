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
// (each ray touched once per update: the points' steps commute, and a point's own bin is final
// once its own step is done) with the plain options (missing returns are no free space, the plain
// lowering step). A return at or beyond maxBinDistance, and one whose own bin ends at one half or
// more, is labelled background at once; any other return reads the rays beside its own once the
// whole ring is updated (labelFromBins), from a list of those columns. The loops run on plain
// values copied once per ring: the bins' float stores could otherwise alias the settings read
// through a pointer, which the loop would then reload after every store.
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
    std::uint64_t columns;        // fits in 32 bits: a cloud has at most 2³² − 1 points
    std::uint64_t numDistanceBins;
    std::uint32_t numAngularBins;
    std::int32_t lastD;
    float nearLimit;  // nearLimit(maxBinDistance)
    float backgroundStep;
    float foregroundStep;
    AveragingWeights averaging;
};

// The update of the returns among columns [from, to) of the ring, each as the only point on its
// ray: the bins in front of its return lowered, its bin and the neighbour its fraction points to
// raised, the intensity averaged into its bin; then its label, or its column appended at
// deferred (which it returns past them). LookAhead: the bins of the column LOOKAHEAD_POINTS on
// (around the ring) are fetched meanwhile.
template <bool LookAhead>
std::uint32_t* updatePlainRun(const PlainRing& ring, std::uint64_t from, std::uint64_t to,
                              pellin::PointClassification* classes, std::uint32_t* deferred) {
    const PlainRing r = ring;
    for (std::uint64_t c = from; c < to; ++c) {
        if (LookAhead) {
            const std::uint64_t ahead =
                c + LOOKAHEAD_POINTS < r.columns ? c + LOOKAHEAD_POINTS : c + LOOKAHEAD_POINTS - r.columns;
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
        const bool near = range < r.nearLimit;
        if (near) {
            const float x = r.distance[c];
            const std::int32_t d = binOfCoordinate(x);
            // Which side is as good as random from point to point: no branch to mispredict.
            neighbour = d - 1 + 2 * static_cast<std::int32_t>(x - static_cast<float>(d) > 0.5f);
            hit = std::min(d, r.lastD);
        }
        lowerBinRun(ray, hit, r.foregroundStep);
        BackgroundFilter::Bin& hitBin = ray[hit];
        raiseBin(hitBin, r.backgroundStep);
        averageIntensity(hitBin, r.intensity[c].intensity, r.averaging);
        // The neighbour is the hit bin itself only for a return whose coordinate rounds to the
        // end of the covered range; raised once already.
        if (static_cast<std::uint32_t>(neighbour) <= static_cast<std::uint32_t>(r.lastD) && neighbour != hit) {
            raiseBin(ray[neighbour], r.backgroundStep);
        }
        // A near return's own bin is the hit bin.
        if (!near || hitBin.backgroundProbability >= 0.5f) {
            classes[c] = pellin::PointClassification::background();
        } else {
            *deferred++ = static_cast<std::uint32_t>(c);
        }
    }
    return deferred;
}

// The labels of the returns among columns [from, to) of the ring that the update leaves alone:
// background at or beyond maxBinDistance; the columns of the others appended at deferred (which
// it returns past them).
inline std::uint32_t* deferPlainRun(const PlainRing& ring, std::uint64_t from, std::uint64_t to,
                                    pellin::PointClassification* classes, std::uint32_t* deferred) {
    for (std::uint64_t c = from; c < to; ++c) {
        const float range = ring.polar[c].range;
        if (!bin_index::isReturn(range)) {
            continue;
        }
        if (range < ring.nearLimit) {
            *deferred++ = static_cast<std::uint32_t>(c);
        } else {
            classes[c] = pellin::PointClassification::background();
        }
    }
    return deferred;
}

// The labels of the near returns of those columns, once the ring is updated. LookAhead: the bins
// of the column LOOKAHEAD_POINTS on in the list are fetched meanwhile (a ray outside the
// update's span was not touched by it).
template <bool LookAhead>
void labelDeferred(const PlainRing& ring, const RingLabels& labels, const std::uint32_t* columns,
                   const std::uint32_t* end, pellin::PointClassification* classes) {
    const std::int32_t lastD = ring.lastD;
    const auto d = [&ring, lastD](std::uint32_t c) { return std::min(binOfCoordinate(ring.distance[c]), lastD); };
    for (; columns != end; ++columns) {
        if (LookAhead && end - columns > static_cast<std::ptrdiff_t>(LOOKAHEAD_POINTS)) {
            const std::uint32_t ahead = columns[LOOKAHEAD_POINTS];
            prefetchLabelBins(ring.bins, ring.numAngularBins, ring.numDistanceBins, ring.angular[ahead], d(ahead));
        }
        const std::uint32_t c = *columns;
        labelFromBins(labels, ring.angular[c], d(c), ring.intensity[c].intensity, classes[c]);
    }
}

}  // namespace detail
}  // namespace varnello
