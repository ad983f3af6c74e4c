#pragma once

// Small polar clouds for the background filter tests.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <background_filter/BackgroundFilter.h>

namespace varnello {
namespace testing {

using PolarCloud = BackgroundFilter::PolarCloud;
using ClassifiedCloud = BackgroundFilter::ClassifiedCloud;
using Cart = BackgroundFilter::Cart;
using Polar = BackgroundFilter::Polar;
using Intensity = BackgroundFilter::Intensity;
using Bin = BackgroundFilter::Bin;
using PC = pellin::PointClassification;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
const float FloatPi = static_cast<float>(M_PI);

// Every field of two bins, the floats bit for bit (the bit-field's unused bits are no value).
inline bool sameBin(const Bin& a, const Bin& b) {
    return std::memcmp(&a.backgroundProbability, &b.backgroundProbability, sizeof(float)) == 0 &&
           std::memcmp(&a.localIntensity, &b.localIntensity, sizeof(float)) == 0 &&
           a.foregroundCount == b.foregroundCount && a.alwaysForeground == b.alwaysForeground &&
           a.raisedThisFrame == b.raisedThisFrame && a.loweredThisFrame == b.loweredThisFrame;
}

inline BackgroundFilter::Meta meta(std::size_t columns, std::size_t rows, std::uint64_t stamp = 1000,
                                   std::uint64_t sequence = 7) {
    return BackgroundFilter::Meta(ytl::Dim<2, 0>(columns, rows), ytl::SensorID("lidar-1"), ytl::Sequence(sequence),
                                  ytl::TimeStamp(stamp));
}

// rows × columns points; point(r, c) gives the polar position, intensity 50 unless given.
inline PolarCloud polarCloud(std::size_t rows, std::size_t columns,
                             const std::function<Polar(std::size_t, std::size_t)>& point, std::uint64_t stamp = 1000,
                             const std::function<float(std::size_t, std::size_t)>& intensity = nullptr) {
    ytl::SoA<Cart, Polar, Intensity> layout;
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const Polar p = point(r, c);
            layout.push_back(Cart(p.range, static_cast<float>(r), static_cast<float>(c)), p,
                             Intensity(intensity ? intensity(r, c) : 50.0f));
        }
    }
    return PolarCloud(meta(columns, rows, stamp), layout);
}

// One point per column at a fixed range, angles spread over the columns' own bins.
inline PolarCloud uniformCloud(std::size_t rows, std::size_t columns, float range, std::uint64_t stamp = 1000) {
    return polarCloud(
        rows, columns,
        [&](std::size_t, std::size_t c) {
            const double w = 2 * M_PI / static_cast<double>(columns);
            return Polar(range, static_cast<float>(-M_PI + (static_cast<double>(c) + 0.5) * w), 0.0f);
        },
        stamp);
}

template <class Cloud>
std::vector<PC> classesOf(const Cloud& cloud) {
    const auto& slice = cloud.template getSlice<PC>();
    return std::vector<PC>(slice.cbegin(), slice.cend());
}

}  // namespace testing
}  // namespace varnello
