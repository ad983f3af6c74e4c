#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <background_filter/BackgroundFilter.h>
#include <ytl/Slice.h>

namespace varnello {

struct RadialFilterSettings {
    std::uint32_t numAngularBins = 5000;  // equal angular bins per ring, at least 1
    float distanceBinLength = 1.0f;       // foreground margin, in the unit of the ranges
    std::int64_t resetInterval = 0;       // seconds between resets of the learned ranges; ≤ 0: never
};

// The farthest range seen per ring and angular bin of an 8-ring LiDAR, element (r, b) at
// r × numAngularBins + b. A point with a return is foreground only when it lies at least the
// margin nearer than the learned ranges of its own bin and of both neighbours of its ring; every
// other return is background and may grow its own bin's range. Plain values: no signal, no
// settings store, no clock of its own (the caller passes the time).
//
// Threading: none; one cloud at a time. The columns are shared with background clouds handed
// out and written through copy-on-write handles opened per cloud, so a published cloud stays a
// stable snapshot. Failures: building throws std::bad_alloc or std::length_error; classify throws
// std::runtime_error for a return whose horizontal angle maps to no bin (earlier points of the
// cloud stay learned).
class RadialBackgroundModel {
public:
    using Bin = BackgroundFilter::Bin;
    using Polar = BackgroundFilter::Polar;

    static constexpr std::size_t RINGS = 8;
    // Nominal elevation of each ring, radians, ring 0 first.
    static constexpr std::array<float, RINGS> RING_ELEVATIONS = {0.0557982f, 0.0f,       -0.0557982f, -0.111003f,
                                                                 -0.165195f, -0.218009f, -0.2692f,    -0.318505f};
    static constexpr std::uint64_t MAX_ELEMENTS = std::uint64_t{1} << 25;

    // nowTicks: system time in 100-nanosecond ticks, the start of the reset interval.
    RadialBackgroundModel(const RadialFilterSettings& settings, std::int64_t nowTicks);

    static bool fits(std::uint32_t numAngularBins) {
        return numAngularBins > 0 && RINGS * static_cast<std::uint64_t>(numAngularBins) <= MAX_ELEMENTS;
    }

    // Labels rows × columns points (rows ≤ RINGS; classes hold foreground labels on entry) and
    // learns from them, after a reset when the interval has passed at nowTicks.
    void classify(const Polar* points, std::size_t rows, std::size_t columns, pellin::PointClassification* classes,
                  std::int64_t nowTicks);

    const RadialFilterSettings& settings() const { return settings_; }
    float angularBinWidth() const { return angularBinWidth_; }
    // (angular bins, rings, 1), fastest first.
    ytl::Dim<3, 0> dimensions() const { return ytl::Dim<3, 0>(settings_.numAngularBins, RINGS, 1); }
    const ytl::Slice<Polar>& polar() const { return polar_; }
    const ytl::Slice<Bin>& bins() const { return bins_; }
    // The angular bin of θ, or a value outside [0, numAngularBins) when it maps to none.
    std::int32_t angularBin(float theta) const;

private:
    void resetIfDue(ytl::MutableSlice<Polar>& ranges, std::int64_t nowTicks);

    RadialFilterSettings settings_;
    float angularBinWidth_;
    std::int64_t lastResetTime_;
    ytl::Slice<Polar> polar_;
    ytl::Slice<Bin> bins_;
};

}  // namespace varnello
