// One frame of 200 trackables against 20 counter lines of 10 segments each through the
// counter-line processor, beside a plain loop that makes the same per-segment tests on the same
// data with Boost.Geometry (footprint meets segment, segment inside footprint, side of the
// centroid): the ratio is the processor's bookkeeping over the geometry itself.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <boost/geometry/algorithms/disjoint.hpp>
#include <boost/geometry/algorithms/within.hpp>
#include <boost/geometry/geometries/segment.hpp>

#include <HeapCounter.h>
#include <core/State.h>
#include <pellin/rules_events/CounterLineProcessor.h>

namespace {

using varnello::filter::detection::CounterLine;
using varnello::pellin::modules::CounterLineProcessor;

struct Scene {
    CounterLineProcessor::TrackableStates trackables;
    CounterLineProcessor::Lines lines;
};

// Built once, without random numbers, so the processor and the plain loop run on identical data in
// each run.
const Scene& scene() {
    static const Scene built = [] {
        Scene s;
        for (int i = 0; i < 200; ++i) {
            varnello::core::State state;
            // 37 and 53 share no factor with 200, so the 200 trackables take each whole x from 0
            // to 199 once, and each y likewise. For i = 6 that is x = 222 % 200 = 22 and y = 318 %
            // 200 = 118.
            const float x = static_cast<float>((i * 37) % 200);
            const float y = static_cast<float>((i * 53) % 200);
            // The variances are zero, so the states are exact. The height of the centre, 0.8, is
            // half of the 1.6 given as the last dimension below.
            state.position = varnello::Gaussian<float, 3>{Eigen::Vector3f(x, y, 0.8f), Eigen::Matrix3f::Zero()};
            // Headings step through 31 values from 0 to 3.0 and the first dimension through 1 to
            // 4, so footprints of differing length and angle meet the lines.
            state.heading = varnello::Gaussian<float, 1>{0.1f * static_cast<float>(i % 31), 0.0f};
            state.dimensions = varnello::core::Dimensions<float, varnello::frames::Trackable>(
                1.0f + static_cast<float>(i % 4), 1.0f, 1.6f);
            s.trackables.emplace(varnello::pellin::TrackableID(static_cast<std::uint64_t>(i + 1)),
                                 std::make_pair(state, varnello::pellin::Classification::person));
        }
        for (int l = 0; l < 20; ++l) {
            std::vector<CounterLine::PointType> points;
            // Eleven points make ten segments. The lines run from y = 0 to 180 and swing up to 3
            // to either side; at a given k all of them have the same offset, so neighbours stay 10
            // apart and do not cross. For l = 2, k = 1 the point is about (22.52, 18).
            for (int k = 0; k <= 10; ++k) {
                points.emplace_back(10.0 * l + 3.0 * std::sin(k), 18.0 * k);
            }
            CounterLine::UserDirection arrow;
            // The arrow runs in the direction of growing x, at y = 1, from one side of the first
            // segment to the other. For l = 0 it goes from (-1, 1) to (1, 1) and meets the segment
            // near x = 0.14.
            arrow.point0 = CounterLine::PointType(points[0].x() - 1, points[0].y() + 1);
            arrow.point1 = CounterLine::PointType(points[0].x() + 1, points[0].y() + 1);
            const std::string name = "line" + std::to_string(l);
            s.lines.emplace(name, CounterLine(name, points, arrow, true));
        }
        return s;
    }();
    return built;
}

void BM_CounterLineProcessor(benchmark::State& state) {
    const Scene& s = scene();
    // Lives across the iterations, so whatever it keeps between frames carries over as in a
    // running system. There is no warm-up pass: the first frame is part of the result.
    CounterLineProcessor processor;
    std::uint64_t timestamp = 0;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        // Each iteration is a new frame with a later timestamp but the same positions, so the
        // trackables stand still and the cost is that of the steady case.
        auto result = processor.process(s.trackables, s.lines, ++timestamp);
        benchmark::DoNotOptimize(result);
    }
    state.counters["allocs/frame"] = benchmark::Counter(
        static_cast<double>(varnello::bench::heapAllocations() - before) / static_cast<double>(state.iterations()));
}

void BM_PlainGeometryLine(benchmark::State& state) {
    namespace bg = boost::geometry;
    using Segment = bg::model::segment<CounterLine::PointType>;
    const Scene& s = scene();
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        long touching = 0;
        long right = 0;
        for (const auto& trackable : s.trackables) {
            // Centroid and footprint are computed once per trackable, outside the line loops: 200
            // times an iteration, against 200 * 20 * 10 = 40000 segment tests.
            const Eigen::Vector2f c = trackable.second.first.centroid2D();
            const auto footprint = trackable.second.first.getBoostPolygon();
            for (const auto& line : s.lines) {
                const std::vector<CounterLine::PointType>& points = line.second.getPoints();
                for (std::size_t k = 0; k + 1 < points.size(); ++k) {
                    const CounterLine::PointType& a = points[k];
                    const CounterLine::PointType& b = points[k + 1];
                    // Positive when the centroid lies to the right of the direction from a to b.
                    // With a = (0, 0), b = (0, 18) and c = (5, 3) it is 18 * 5 - 0 * 3 = 90, so
                    // right. A centroid exactly on the line gives 0 and is not counted.
                    const double cross = (b.y() - a.y()) * (c.x() - a.x()) - (b.x() - a.x()) * (c.y() - a.y());
                    right += cross > 0 ? 1 : 0;
                    // The two within tests run only when disjoint reports no contact, so their
                    // cost depends on the data.
                    touching += !bg::disjoint(footprint, Segment(a, b)) ||
                                (bg::within(a, footprint) && bg::within(b, footprint));
                }
            }
        }
        // Both sums are handed to the benchmark library so that the compiler cannot remove the
        // geometry as unused.
        benchmark::DoNotOptimize(touching);
        benchmark::DoNotOptimize(right);
    }
    state.counters["allocs/frame"] = benchmark::Counter(
        static_cast<double>(varnello::bench::heapAllocations() - before) / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_PlainGeometryLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CounterLineProcessor)->Unit(benchmark::kMicrosecond);
