// The area of interest of a filtered cloud (most points NaN, foreground blobs valid) beside one pass
// over the same polar column that counts its valid points, for 64 × 1024 and 128 × 2048 clouds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <random>

#include <zoom/ZoomAoiModule.h>

namespace {

using PolarCloud = varnello::zoom::ZoomAoiModule::PolarCloud;
using Polar = varnello::BackgroundFilter::Polar;
using Cart = varnello::BackgroundFilter::Cart;
using Intensity = varnello::BackgroundFilter::Intensity;

// About one point in twenty is foreground, in runs of 3 to 12 along a row, at random ranges.
PolarCloud filteredCloud(std::size_t rows, std::size_t columns) {
    // The fixed seed gives both benchmarks the same cloud for the same dimensions.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> range(1.0F, 60.0F);
    constexpr float none = std::numeric_limits<float>::quiet_NaN();
    varnello::ytl::SoA<Cart, Polar, Intensity> layout;
    for (std::size_t r = 0; r < rows; ++r) {
        // Starting at zero in every row means a run never continues into the next row; one begun
        // near the last column is cut short.
        std::size_t run = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            if (run == 0 && random() % 100 == 0) {
                // The remainder is 0 to 9, hence lengths of 3 to 12. No new run is drawn while one
                // is still active.
                run = 3 + random() % 10;
            }
            // Taken before the decrement, so a run of 3 yields exactly three valid points, and the
            // unsigned counter is only reduced while above zero.
            const bool valid = run > 0;
            run -= valid ? 1 : 0;
            const float rho = valid ? range(random) : none;
            // The angle grows with the column: column 2047 gives about 6.14, still below a full
            // turn of 6.28 radians.
            const float angle = valid ? static_cast<float>(c) * 0.003F : none;
            layout.push_back(Cart(rho, rho, rho), Polar(rho, angle, valid ? 0.1F : none), Intensity(1.0F));
        }
    }
    // The dimension takes columns before rows, the reverse of this function's parameters, while
    // the points were pushed row by row.
    return PolarCloud(varnello::BackgroundFilter::Meta(varnello::ytl::Dim<2, 0>(columns, rows),
                                                       varnello::ytl::SensorID("L"), varnello::ytl::Sequence(1),
                                                       varnello::ytl::TimeStamp(1)),
                      layout);
}

void BM_AoiAzimuth(benchmark::State& state) {
    const PolarCloud cloud =
        filteredCloud(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(varnello::zoom::aoiAzimuth(cloud, false));
    }
    // Counts all points, NaN ones included, so the rates of both benchmarks refer to the same
    // quantity.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cloud.size()));
}

void BM_CountValidPoints(benchmark::State& state) {
    const PolarCloud cloud =
        filteredCloud(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const auto& polar = cloud.getSlice<Polar>();
    for (auto _ : state) {
        std::size_t valid = 0;
        for (auto point = polar.cbegin(); point != polar.cend(); ++point) {
            // One NaN coordinate is enough to exclude a point. In this data all three are NaN
            // together, so the first test settles an invalid point while a valid one needs all
            // three.
            valid += std::isnan(point->range) || std::isnan(point->horizontalAngle) || std::isnan(point->verticalAngle)
                         ? 0
                         : 1;
        }
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cloud.size()));
}

}  // namespace

// Rows come first, then columns, giving 65,536 and 262,144 points.
BENCHMARK(BM_CountValidPoints)->Args({64, 1024})->Args({128, 2048});
BENCHMARK(BM_AoiAzimuth)->Args({64, 1024})->Args({128, 2048});
