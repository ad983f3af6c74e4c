// Time per cloud and peak heap of every clusterer on synthetic organised clouds of 16 x 1800,
// 64 x 1024 and 128 x 2048 points with 2 %, 10 % and 100 % foreground, and PCL's Euclidean
// cluster extraction with a kd-tree on the same points as the reference line.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/segmentation/extract_clusters.h>

#include <pellin/clustering/CCClusterer.h>
#include <pellin/clustering/DbscanClusterer.h>
#include <pellin/clustering/EuclideanClusterer.h>
#include <pellin/clustering/HVClusterer.h>

#include <HeapCounter.h>

namespace varnello {
namespace {

using Types = modules::ClusterTypes<frames::World>;
using InputCloud = Types::InputCloud;
using LabelledCloud = Types::LabelledCloud;
using FramePoint = Types::FramePoint;

// A LiDAR-like scan: rings between -15 and +15 degrees, a full turn of columns. Objects are
// blocks of columns at 8 to 12 m; the rest of the ring is background (no return).
InputCloud syntheticCloud(int rows, int columns, int foregroundPercent) {
    constexpr double pi = 3.141592653589793;
    constexpr int segment = 100;
    // With a segment of 100 columns the percentage is also the number of foreground columns in
    // each, and at least one. A last, partial segment starts with its foreground too: 1,024
    // columns at 10 % give 11 blocks of 10, so 110 columns, slightly over 10 %.
    const int foregroundColumns = std::max(1, segment * foregroundPercent / 100);
    ytl::SoA<FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity> layout;
    layout.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (int r = 0; r < rows; ++r) {
        // Ring 0 is the highest here, at +15 degrees, and the last the lowest; the max guards a
        // cloud of one row.
        const double elevation = (15.0 - 30.0 * r / std::max(1, rows - 1)) * pi / 180.0;
        for (int c = 0; c < columns; ++c) {
            const double azimuth = 2.0 * pi * c / columns;
            const bool foreground = (c % segment) < foregroundColumns;
            // The range steps by 1 m per segment and repeats after five: column 730 is in segment
            // 7, and 7 % 5 = 2 puts it at 10 m. Even at 100 % foreground, neighbouring blocks thus
            // stand at least 1 m apart in range. A background NAN carries into x, y and z, while
            // azimuth and elevation stay finite.
            const double range = foreground ? 8.0 + (c / segment) % 5 : NAN;
            const float x = static_cast<float>(range * std::cos(elevation) * std::cos(azimuth));
            const float y = static_cast<float>(range * std::cos(elevation) * std::sin(azimuth));
            // Lifts the points by 2 m, as if the sensor stood at that height; the polar values
            // below stay relative to the sensor.
            const float z = static_cast<float>(range * std::sin(elevation) + 2.0);
            // Points are appended ring by ring, so column c of ring r lies at index r * columns +
            // c. Background points are stored as well, which keeps the grid complete for
            // clusterers that use it.
            layout.push_back(FramePoint(x, y, z), Types::SensorPoint(x, y, z),
                             modules::PolarPoint(static_cast<float>(range), static_cast<float>(azimuth),
                                                 static_cast<float>(elevation)),
                             Types::Intensity(foreground ? 50.0f : 0.0f));
        }
    }
    return InputCloud(modules::CloudHeader(ytl::Dim<2, 0>(columns, rows), ytl::SensorID("bench"), ytl::Sequence(1),
                                           ytl::TimeStamp(1)),
                      layout);
}

// The peak is given above the heap in use just before the loop, so the input cloud is left out.
// The points counter is the whole grid, background included: 28,800 for 16 x 1800 at each
// percentage.
void reportHeap(benchmark::State& state, std::size_t baseline) {
    state.counters["peak_heap_MB"] = static_cast<double>(bench::heapPeak() - baseline) / (1024.0 * 1024.0);
    state.counters["points"] = static_cast<double>(state.range(0) * state.range(1));
}

// Feed hides the one difference between the clusterers, the name of the method that takes a cloud.
// The three arguments of the benchmark are rows, columns and foreground percentage, in that order.
template <class Clusterer, class Feed>
void runClusterer(benchmark::State& state, Feed feed) {
    const InputCloud cloud = syntheticCloud(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                            static_cast<int>(state.range(2)));
    // One clusterer serves all iterations, so memory it keeps between clouds is not allocated
    // again for each.
    Clusterer clusterer;
    std::size_t clusters = 0;
    clusterer.connect([&clusters](LabelledCloud out) {
        benchmark::DoNotOptimize(out.size());
        ++clusters;
    });
    // Read only after the cloud and the clusterer exist, and the peak is reset right after;
    // otherwise the memory used to build the cloud could pass for the clusterer's peak.
    const std::size_t baseline = bench::heapInUse();
    bench::resetHeapPeak();
    for (auto _ : state) {
        feed(clusterer, cloud);
    }
    reportHeap(state, baseline);
}

void BM_CC(benchmark::State& state) {
    using C =
        pellin::modules::CCClusterer<FramePoint, FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity>;
    runClusterer<C>(state, [](C& c, const InputCloud& cloud) { c.cluster(cloud); });
}

void BM_HV(benchmark::State& state) {
    using C = pellin::modules::HVClusterer<FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity>;
    runClusterer<C>(state, [](C& c, const InputCloud& cloud) { c.cluster(cloud); });
}

void BM_Dbscan(benchmark::State& state) {
    using C = pellin::modules::DbscanClusterer<FramePoint, FramePoint, Types::SensorPoint, modules::PolarPoint,
                                               Types::Intensity>;
    runClusterer<C>(state, [](C& c, const InputCloud& cloud) { c.cluster(cloud); });
}

void BM_Euclidean(benchmark::State& state) {
    using C = modules::EuclideanClusterer<FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity>;
    runClusterer<C>(state, [](C& c, const InputCloud& cloud) { c.slot(cloud); });
}

// The reference: PCL's extraction with a kd-tree on the finite points of the same cloud, with
// the Euclidean clusterer's default settings.
void BM_PclEuclideanReference(benchmark::State& state) {
    const InputCloud cloud = syntheticCloud(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                            static_cast<int>(state.range(2)));
    pcl::PointCloud<pcl::PointXYZ>::Ptr points(new pcl::PointCloud<pcl::PointXYZ>);
    const auto& frame = cloud.getSlice<FramePoint>();
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Testing x is enough, since a background range of NAN makes all three coordinates NAN.
        // What remains is an unorganised list of the foreground: 16 x 1800 at 2 % leaves 18
        // segments * 2 columns * 16 rings = 576 points.
        if (std::isfinite(frame[i].x)) {
            points->push_back(pcl::PointXYZ(frame[i].x, frame[i].y, frame[i].z));
        }
    }
    const std::size_t baseline = bench::heapInUse();
    bench::resetHeapPeak();
    for (auto _ : state) {
        // The tree is new each time and extract() fills it with the points, so building it is
        // timed along with the search.
        pcl::search::KdTree<pcl::PointXYZ>::Ptr tree(new pcl::search::KdTree<pcl::PointXYZ>);
        pcl::EuclideanClusterExtraction<pcl::PointXYZ> extraction;
        extraction.setClusterTolerance(0.3);
        extraction.setMinClusterSize(5);
        // PCL grows a group fully before checking its size. At 100 % foreground of 128 x 2048, a
        // full block holds 100 * 128 = 12,800 points closer than the tolerance, so it costs its
        // whole growth and is then dropped.
        extraction.setMaxClusterSize(1000);
        extraction.setSearchMethod(tree);
        extraction.setInputCloud(points);
        std::vector<pcl::PointIndices> clusters;
        extraction.extract(clusters);
        benchmark::DoNotOptimize(clusters.size());
    }
    reportHeap(state, baseline);
}

// Gives each benchmark the same nine lines, three shapes by three percentages; the order of the
// values must match the state.range() indices read above.
void clouds(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rows", "columns", "foreground%"});
    for (const auto& shape : {std::pair<int, int>{16, 1800}, {64, 1024}, {128, 2048}}) {
        for (int foreground : {2, 10, 100}) {
            b->Args({shape.first, shape.second, foreground});
        }
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CC)->Apply(clouds);
BENCHMARK(BM_HV)->Apply(clouds);
BENCHMARK(BM_Dbscan)->Apply(clouds);
BENCHMARK(BM_Euclidean)->Apply(clouds);
BENCHMARK(BM_PclEuclideanReference)->Apply(clouds);

}  // namespace
}  // namespace varnello

// Short by default (0.05 s per line); a --benchmark_min_time on the command line wins, for steadier
// figures.
int main(int argc, char** argv) {
    // A copy of the pointers, so that an argument can be inserted without touching argv.
    std::vector<char*> arguments(argv, argv + argc);
    // The list will point into this string's buffer, so it has to live, unchanged, until the
    // arguments are parsed.
    std::string fallback = "--benchmark_min_time=0.05";
    const bool given = std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
        // rfind from position 0 can match only at the start, which makes this a prefix test that
        // accepts any value after the flag.
        return std::string(argument).rfind("--benchmark_min_time", 0) == 0;
    });
    if (!given) {
        // Goes in right after the program name, which must stay first: "bench
        // --benchmark_filter=CC" becomes "bench --benchmark_min_time=0.05 --benchmark_filter=CC".
        arguments.insert(arguments.begin() + 1, fallback.data());
    }
    int count = static_cast<int>(arguments.size());
    // Initialize removes the flags it knows and lowers count, so whatever is left beyond the
    // program name is unknown, and the run stops with 1 before any benchmark starts.
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
