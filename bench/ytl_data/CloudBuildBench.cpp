// Builds a 128 x 2048 cloud point by point with 3, 4 or 5 columns, and the
// same points as a std::vector of plain structs. The figure of interest is the
// ratio of the two times for the same column count (and the same reserve
// choice): the cost of the column layout and its copy-on-write checks.

#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

#include <ytl/Cloud.h>
#include <ytl/PointTypes.h>
#include <ytl/OrganizedCloud.h>

namespace {

using namespace varnello;
using CartD = ytl::Cart<float, ytl::Default>;
using CartW = ytl::Cart<float, frames::World>;
using PolarK7 = ytl::SensorPolar;
using IntensityF = ytl::Intensity<float>;
using Meta2 = ytl::OrganizedHeader;

// Row length and row count are kept apart because the cloud header takes both, while the build
// loops only need their product.
constexpr std::size_t kWidth = 2048;
constexpr std::size_t kHeight = 128;
// 2048 x 128 gives 262,144 points per iteration. The reserve calls, the loops and the item counts
// share this constant, and the header is built from its two factors, so the dimensions agree with
// the number of points pushed.
constexpr std::size_t kPoints = kWidth * kHeight;

// Same fields in the same order as the three-column cloud. It is filled by aggregate
// initialisation in append, so reordering the members means reordering the braces there.
struct Point3 {
    CartD cart;
    PolarK7 polar;
    IntensityF intensity;
};
struct Point4 {
    CartW world;
    CartD cart;
    PolarK7 polar;
    IntensityF intensity;
};
struct Point5 {
    ytl::ClusterID id;
    CartW world;
    CartD cart;
    PolarK7 polar;
    IntensityF intensity;
};

// The mask keeps the result within 0 to 1023, which a float holds exactly: index 1023 gives 1023
// and index 1024 starts again at 0.
float value(std::size_t i) { return static_cast<float>(i & 1023U); }

// Overload resolution on the container type picks the matching append, so one loop body per
// container kind serves all column counts. The arguments must follow the order of the SoA's
// columns.
void append(ytl::SoA<CartD, PolarK7, IntensityF>& soa, std::size_t i) {
    const float f = value(i);
    soa.push_back(CartD(f, f, f), PolarK7(f, f, f), IntensityF(f));
}
void append(ytl::SoA<CartW, CartD, PolarK7, IntensityF>& soa, std::size_t i) {
    const float f = value(i);
    soa.push_back(CartW(f, f, f), CartD(f, f, f), PolarK7(f, f, f), IntensityF(f));
}
// The ID takes the full index rather than the wrapped value, so it differs for every point; the
// largest, 262,143, fits in 32 bits.
void append(ytl::SoA<ytl::ClusterID, CartW, CartD, PolarK7, IntensityF>& soa, std::size_t i) {
    const float f = value(i);
    soa.push_back(ytl::ClusterID(static_cast<std::uint32_t>(i)), CartW(f, f, f), CartD(f, f, f), PolarK7(f, f, f),
                  IntensityF(f));
}

void append(std::vector<Point3>& points, std::size_t i) {
    const float f = value(i);
    points.push_back(Point3{CartD(f, f, f), PolarK7(f, f, f), IntensityF(f)});
}
void append(std::vector<Point4>& points, std::size_t i) {
    const float f = value(i);
    points.push_back(Point4{CartW(f, f, f), CartD(f, f, f), PolarK7(f, f, f), IntensityF(f)});
}
void append(std::vector<Point5>& points, std::size_t i) {
    const float f = value(i);
    points.push_back(Point5{ytl::ClusterID(static_cast<std::uint32_t>(i)), CartW(f, f, f), CartD(f, f, f),
                            PolarK7(f, f, f), IntensityF(f)});
}

// state.range(0): 1 reserves the points first, 0 lets the columns grow.
template <class... T>
void buildCloud(benchmark::State& state) {
    const bool reserve = state.range(0) != 0;
    for (auto _ : state) {
        // Created inside the timed loop, so allocation, growth and release of the columns are part
        // of each measured iteration.
        ytl::SoA<T...> soa;
        if (reserve) {
            soa.reserve(kPoints);
        }
        for (std::size_t i = 0; i < kPoints; ++i) {
            append(soa, i);
        }
        // The filled columns are handed over as an rvalue and not used again; the next iteration
        // starts with a fresh SoA.
        ytl::Cloud<Meta2, ytl::SoA, T...> cloud(
            Meta2(ytl::Dim<2, 0>(kWidth, kHeight), ytl::SensorID("lidar"), ytl::Sequence(1), ytl::TimeStamp(1)),
            std::move(soa));
        benchmark::DoNotOptimize(cloud.template getSlice<IntensityF>().cbegin());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

template <class Point>
void buildStructVector(benchmark::State& state) {
    const bool reserve = state.range(0) != 0;
    for (auto _ : state) {
        std::vector<Point> points;
        if (reserve) {
            points.reserve(kPoints);
        }
        for (std::size_t i = 0; i < kPoints; ++i) {
            append(points, i);
        }
        // Exposing the data pointer lets the following ClobberMemory treat the stored points as
        // observable, so the compiler can't drop the writes.
        benchmark::DoNotOptimize(points.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

BENCHMARK_TEMPLATE(buildCloud, CartD, PolarK7, IntensityF)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(buildStructVector, Point3)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(buildCloud, CartW, CartD, PolarK7, IntensityF)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(buildStructVector, Point4)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(buildCloud, ytl::ClusterID, CartW, CartD, PolarK7, IntensityF)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(buildStructVector, Point5)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
