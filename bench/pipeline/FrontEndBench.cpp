// The per-LiDAR front end and the multi-cloud combine, each beside the plain code a user would write
// instead:
// - the chain after the background filter (world transform, cloud zones, weather alert with its
//   default settings) on 32 x 2048 and 128 x 2048 clouds with 0, 1 and 10 polygon exclusion zones,
//   beside a Matrix4f pass over the points and a plain Boost.Geometry `within` loop per zone;
// - a weather evaluation (the isolated-point count) at 10k, 50k and 100k points beside PCL's
//   KdTreeFLANN and nanoflann, each building its index and searching the radius around every point;
// - a combine tick of the multi-cloud pipeline for 2, 4 and 8 clouds of 65k points beside memcpy
//   of the same columns.
#include <HeapCounter.h>

#include <pellin/front_end/CartTransformer.h>
#include <pellin/front_end/CloudZoneProcessor.h>
#include <pellin/front_end/MultiCloudPipeline.h>
#include <pellin/front_end/NoiseCounter.h>
#include <pellin/front_end/WeatherAlert.h>

#include "StepClock.h"

#include <settings_manager/SettingsManager.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/Zone3d.h>

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <boost/geometry.hpp>
#include <boost/uuid/random_generator.hpp>
#include <nanoflann.hpp>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_types.h>

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace varnello;
using namespace varnello::pellin::modules;

// Large blocks from the heap and no trimming, for the code and its references alike: otherwise
// whether a column of a few MB is mapped afresh (and faulted in page by page) depends on glibc's
// adaptive threshold and on the benchmarks run before, not on the code measured.
const bool HEAP_KEPT = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return true;
}();

double allocationsPerIteration(const benchmark::State& state, std::size_t before) {
    return static_cast<double>(bench::heapAllocations() - before) /
           static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
namespace bg = boost::geometry;

using pellin::PointClassification;
using World = frames::World;
using WorldPoint = ytl::Cart<float, World>;
constexpr std::size_t COLUMNS = 2048;
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

// An organised scan of a sensor 2 m above a flat ground with a few walls: rows between -15 and
// +15 degrees of elevation, every tenth point without a return (NaN), all points foreground.
ClassifiedCloud scan(std::size_t rows) {
    ytl::SoA<PointClassification, SensorCart, K7Polar, PointIntensity> layout;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
    for (std::size_t r = 0; r < rows; ++r) {
        const float elevation = (-15.0f + 30.0f * static_cast<float>(r) / static_cast<float>(rows)) * 3.14159265f / 180;
        for (std::size_t c = 0; c < COLUMNS; ++c) {
            const float azimuth = 2.0f * 3.14159265f * static_cast<float>(c) / COLUMNS;
            float range =
                elevation < 0 ? std::min(2.0f / std::sin(-elevation), 60.0f) : 25.0f + 10.0f * std::sin(azimuth * 3);
            range += jitter(random);
            SensorCart p(range * std::cos(elevation) * std::cos(azimuth),
                         range * std::cos(elevation) * std::sin(azimuth), range * std::sin(elevation));
            if ((r * COLUMNS + c) % 10 == 3) {
                p = SensorCart(NaNf, NaNf, NaNf);
            }
            layout.push_back(PointClassification::foreground(), p, ytl::toPolar<K7Polar>(p), PointIntensity(1.0f));
        }
    }
    return ClassifiedCloud(
        CloudMeta(ytl::Dim<2, 0>(COLUMNS, rows), ytl::SensorID("lidar"), ytl::Sequence(0), ytl::TimeStamp(1)), layout);
}

Eigen::Matrix4f pose() {
    Eigen::Affine3f a = Eigen::Translation3f(10.0f, -4.0f, 2.0f) * Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ());
    return a.matrix();
}

// Octagons 3 m wide spread over the scene in world coordinates, 0 to 3 m high.
std::vector<std::vector<filter::detection::Point>> octagons(int count) {
    std::vector<std::vector<filter::detection::Point>> shapes;
    for (int i = 0; i < count; ++i) {
        const double a = 2.0 * M_PI * i / std::max(count, 1);
        const double cx = 10.0 + 15.0 * std::cos(a);
        const double cy = -4.0 + 15.0 * std::sin(a);
        std::vector<filter::detection::Point> points;
        for (int k = 0; k < 8; ++k) {
            const double b = -2.0 * M_PI * k / 8;
            points.emplace_back(cx + 3.0 * std::cos(b), cy + 3.0 * std::sin(b));
        }
        shapes.push_back(points);
    }
    return shapes;
}

void StaticChain(benchmark::State& state) {
    const ClassifiedCloud input = scan(static_cast<std::size_t>(state.range(0)));
    CartTransformer<World> transformer;
    transformer.setTransform(pose());
    filter::detection::CloudZoneProcessor<World> zones;
    for (const auto& shape : octagons(static_cast<int>(state.range(1)))) {
        zones.addExclusionZone(std::make_shared<filter::detection::Zone3dPellin>(
            std::make_shared<filter::detection::Polygon>("zone", shape), 0.0, 3.0, boost::uuids::random_generator()()));
    }
    WeatherAlert<World> weather;  // default settings: switched off
    std::size_t excluded = 0;
    const std::size_t allocationsBefore = bench::heapAllocations();
    for (auto _ : state) {
        WorldCloud<World> cloud = transformer.transformCloud(input);
        zones.mark(cloud);
        benchmark::DoNotOptimize(weather.update(cloud));
        excluded = 0;
        const auto& classes = cloud.getSlice<PointClassification>();
        for (std::size_t i = 0; i < classes.size(); ++i) {
            excluded += classes[i].overlaps(PointClassification::excluded()) ? 1 : 0;
        }
        benchmark::DoNotOptimize(excluded);
    }
    state.counters["allocs"] = allocationsPerIteration(state, allocationsBefore);
    state.counters["excluded"] = static_cast<double>(excluded);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// The plain code: a Matrix4f pass into a world column, then per zone a Boost.Geometry `within` of
// every point with the height check, flags in a classification column.
void StaticChainReference(benchmark::State& state) {
    const ClassifiedCloud input = scan(static_cast<std::size_t>(state.range(0)));
    const Eigen::Matrix4f m = pose();
    using Ring = bg::model::polygon<filter::detection::PointXY>;
    std::vector<Ring> polygons;
    for (const auto& shape : octagons(static_cast<int>(state.range(1)))) {
        Ring ring;
        for (const auto& p : shape) {
            bg::append(ring.outer(), filter::detection::PointXY(p.x(), p.y()));
        }
        bg::correct(ring);
        polygons.push_back(ring);
    }
    const auto& sensor = input.getSlice<SensorCart>();
    const auto& classes = input.getSlice<PointClassification>();
    std::size_t excluded = 0;
    const std::size_t allocationsBefore = bench::heapAllocations();
    for (auto _ : state) {
        std::vector<Eigen::Vector3f> world(input.size());
        std::vector<PointClassification> flags(classes.cbegin(), classes.cend());
        for (std::size_t i = 0; i < input.size(); ++i) {
            const SensorCart& p = sensor[i];
            world[i] = (m * Eigen::Vector4f(p.x, p.y, p.z, 1.0f)).head<3>();
        }
        for (const Ring& ring : polygons) {
            for (std::size_t i = 0; i < world.size(); ++i) {
                const Eigen::Vector3f& w = world[i];
                if (w.z() >= 0.0f && w.z() <= 3.0f && bg::within(filter::detection::PointXY(w.x(), w.y()), ring)) {
                    flags[i].add(PointClassification::excluded());
                }
            }
        }
        excluded = 0;
        for (const PointClassification& c : flags) {
            excluded += c.overlaps(PointClassification::excluded()) ? 1 : 0;
        }
        benchmark::DoNotOptimize(excluded);
    }
    state.counters["allocs"] = allocationsPerIteration(state, allocationsBefore);
    state.counters["excluded"] = static_cast<double>(excluded);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void chainArguments(benchmark::internal::Benchmark* b) {
    for (const int rows : {32, 128}) {
        for (const int zoneCount : {0, 1, 10}) {
            b->Args({rows, zoneCount});
        }
    }
    b->ArgNames({"rows", "zones"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(StaticChain)->Apply(chainArguments);
BENCHMARK(StaticChainReference)->Apply(chainArguments);

// What the weather alert examines: the points within 10 m of the sensor in x-y, here ground and
// wall returns 5 cm apart with one point in twenty of rain scattered through the volume.
std::vector<NoiseCounter::Point> nearPoints(std::size_t count) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<NoiseCounter::Point> points;
    points.reserve(count);
    while (points.size() < count) {
        const float a = 6.2831853f * unit(random);
        const float d = 10.0f * std::sqrt(unit(random));
        if (points.size() % 20 == 0) {
            points.push_back({d * std::cos(a), d * std::sin(a), 3.0f * unit(random)});
        } else {
            // a surface: snapped to a 5 cm lattice on the ground
            const float x = std::round(d * std::cos(a) / 0.05f) * 0.05f;
            const float y = std::round(d * std::sin(a) / 0.05f) * 0.05f;
            points.push_back({x, y, -2.0f + 0.01f * unit(random)});
        }
    }
    return points;
}

constexpr float RADIUS = 0.3f;

void WeatherNoiseCount(benchmark::State& state) {
    const auto points = nearPoints(static_cast<std::size_t>(state.range(0)));
    NoiseCounter counter;
    std::size_t isolated = 0;
    const std::size_t allocationsBefore = bench::heapAllocations();
    for (auto _ : state) {
        isolated = counter.countIsolated(points, RADIUS);
        benchmark::DoNotOptimize(isolated);
    }
    state.counters["allocs"] = allocationsPerIteration(state, allocationsBefore);
    state.counters["isolated"] = static_cast<double>(isolated);
}

void WeatherPclKdTree(benchmark::State& state) {
    const auto points = nearPoints(static_cast<std::size_t>(state.range(0)));
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    for (const auto& p : points) {
        cloud->push_back(pcl::PointXYZ(p.x, p.y, p.z));
    }
    std::vector<int> found;
    std::vector<float> distances;
    std::size_t isolated = 0;
    const std::size_t allocationsBefore = bench::heapAllocations();
    for (auto _ : state) {
        pcl::KdTreeFLANN<pcl::PointXYZ> tree;
        tree.setInputCloud(cloud);
        isolated = 0;
        for (const auto& p : cloud->points) {
            // itself and at most one other
            isolated += tree.radiusSearch(p, RADIUS, found, distances, 2) < 2 ? 1 : 0;
        }
        benchmark::DoNotOptimize(isolated);
    }
    state.counters["allocs"] = allocationsPerIteration(state, allocationsBefore);
    state.counters["isolated"] = static_cast<double>(isolated);
}

struct Positions {
    const std::vector<NoiseCounter::Point>& points;
    std::size_t kdtree_get_point_count() const { return points.size(); }
    float kdtree_get_pt(std::size_t i, std::size_t d) const {
        return d == 0 ? points[i].x : (d == 1 ? points[i].y : points[i].z);
    }
    template <class B>
    bool kdtree_get_bbox(B&) const {
        return false;
    }
};

void WeatherNanoflann(benchmark::State& state) {
    const auto points = nearPoints(static_cast<std::size_t>(state.range(0)));
    const Positions positions{points};
    using Tree =
        nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Positions>, Positions, 3, unsigned int>;
    std::vector<std::pair<unsigned int, float>> found;
    std::size_t isolated = 0;
    const std::size_t allocationsBefore = bench::heapAllocations();
    for (auto _ : state) {
        Tree tree(3, positions, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        tree.buildIndex();
        isolated = 0;
        for (const auto& p : points) {
            const float q[3] = {p.x, p.y, p.z};
            isolated += tree.radiusSearch(q, RADIUS * RADIUS, found, nanoflann::SearchParams()) < 2 ? 1 : 0;
        }
        benchmark::DoNotOptimize(isolated);
    }
    state.counters["allocs"] = allocationsPerIteration(state, allocationsBefore);
    state.counters["isolated"] = static_cast<double>(isolated);
}

BENCHMARK(WeatherNoiseCount)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(WeatherPclKdTree)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(WeatherNanoflann)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

constexpr std::size_t CLOUD_POINTS = 65536;

using Combining = MultiCloudPipeline<WorldPoint>;

Combining::Cloud foreground(std::uint64_t stamp) {
    ytl::SoA<WorldPoint, SensorCart, K7Polar, PointIntensity> layout;
    for (std::size_t i = 0; i < CLOUD_POINTS; ++i) {
        const float x = static_cast<float>(i % 512) * 0.1f;
        const float y = static_cast<float>(i / 512) * 0.1f;
        layout.push_back(WorldPoint(x, y, 1.0f), SensorCart(x, y, 1.0f), ytl::toPolar<K7Polar>(SensorCart(x, y, 1.0f)),
                         PointIntensity(1.0f));
    }
    return Combining::Cloud(
        CloudMeta(ytl::Dim<2, 0>(512, 128), ytl::SensorID("lidar"), ytl::Sequence(0), ytl::TimeStamp(stamp)), layout);
}

// One tick's combination of the latest cloud of each LiDAR; the loop itself waits on a clock that
// never releases it.
void CombineTick(benchmark::State& state) {
    const auto lidars = static_cast<std::size_t>(state.range(0));
    SettingsManager settings;
    settings.set<bool>("MultiCloudPipeline.enabled", true);
    auto clock = std::make_shared<testing::StepClock>();
    Combining pipeline(settings, lidars, clock);
    pipeline.setup("multi");
    const Combining::Cloud cloud = foreground(1000);
    for (std::size_t l = 0; l < lidars; ++l) {
        pipeline.slotClouds({"lidar" + std::to_string(l), cloud});
        while (pipeline.latestStamps().size() <= l) {
            std::this_thread::yield();
        }
    }
    std::size_t points = 0;
    const std::size_t allocationsBefore = bench::heapAllocations();
    for (auto _ : state) {
        const auto combined = pipeline.combineLatest();
        points = combined ? combined->size() : 0;
        benchmark::DoNotOptimize(points);
    }
    state.counters["allocs"] = allocationsPerIteration(state, allocationsBefore);
    pipeline.stop();
    state.counters["points"] = static_cast<double>(points);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(points * (3 * 3 + 1) * sizeof(float)));
}

// The floor: the same columns copied once with memcpy into freshly allocated ones.
void CombineMemcpy(benchmark::State& state) {
    const auto lidars = static_cast<std::size_t>(state.range(0));
    const Combining::Cloud cloud = foreground(1000);
    const auto& world = cloud.getSlice<WorldPoint>();
    const auto& sensor = cloud.getSlice<SensorCart>();
    const auto& polar = cloud.getSlice<K7Polar>();
    const auto& intensity = cloud.getSlice<PointIntensity>();
    const std::size_t allocationsBefore = bench::heapAllocations();
    for (auto _ : state) {
        const std::size_t n = lidars * CLOUD_POINTS;
        std::vector<WorldPoint> w(n);
        std::vector<SensorCart> s(n);
        std::vector<K7Polar> p(n);
        std::vector<PointIntensity> in(n);
        for (std::size_t l = 0; l < lidars; ++l) {
            std::memcpy(&w[l * CLOUD_POINTS], &world[0], CLOUD_POINTS * sizeof(WorldPoint));
            std::memcpy(&s[l * CLOUD_POINTS], &sensor[0], CLOUD_POINTS * sizeof(SensorCart));
            std::memcpy(&p[l * CLOUD_POINTS], &polar[0], CLOUD_POINTS * sizeof(K7Polar));
            std::memcpy(&in[l * CLOUD_POINTS], &intensity[0], CLOUD_POINTS * sizeof(PointIntensity));
        }
        benchmark::DoNotOptimize(w.data());
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(p.data());
        benchmark::DoNotOptimize(in.data());
    }
    state.counters["allocs"] = allocationsPerIteration(state, allocationsBefore);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(lidars * CLOUD_POINTS * (3 * 3 + 1) * sizeof(float)));
}

BENCHMARK(CombineTick)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(CombineMemcpy)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
