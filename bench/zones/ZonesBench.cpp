// Event zones per frame, the evaluation field's point query and the counter line's per-position
// operations, each beside the plain library code a user would write instead.
#include <HeapCounter.h>

#include <zone_detector/CounterLine.h>
#include <zone_detector/EvaluationField.h>
#include <zone_detector/Polygon.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include <pellin/tracking/TrackableState.h>

#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cmath>
#include <random>

namespace {

using namespace varnello;
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Point = ytl::Cart<float, frames::World>;
using Processor = pellin::modules::EventZoneProcessor<Point>;
using Zone = pellin::modules::EventZone3d<Point>;
using Frames = pellin::modules::EventZoneFrames<Point>;
using filter::detection::Box;
using filter::detection::FootprintPolygon;
using filter::detection::PointXY;

// Side of the square in which trackables and query points are placed. Zone centres stay 10 away
// from its edges and the zone radius is 8, so zones lie between 2 and 98 on both axes.
constexpr double AREA = 100.0;

// A convex polygon of `vertices` corners around (cx, cy), clockwise.
std::vector<filter::detection::Point> polygonAround(double cx, double cy, double radius, int vertices) {
    std::vector<filter::detection::Point> points;
    for (int i = 0; i < vertices; ++i) {
        // The negative sign makes the corners run clockwise: with four vertices, corner 1 is at
        // minus 90 degrees, directly below the centre. The first corner is not repeated at the
        // end.
        const double a = -2.0 * M_PI * i / vertices;
        points.emplace_back(cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
    return points;
}

// Draws from the caller's engine, so the call order matters. Both frame benchmarks seed with 3,
// create the zones first and the trackables second, and therefore work on the same zones and the
// same first set of states.
std::vector<std::shared_ptr<filter::detection::Polygon>> zoneShapes(int count, int vertices, std::mt19937& random) {
    std::uniform_real_distribution<double> place(10.0, AREA - 10.0);
    std::vector<std::shared_ptr<filter::detection::Polygon>> shapes;
    for (int i = 0; i < count; ++i) {
        shapes.push_back(std::make_shared<filter::detection::Polygon>(
            "z" + std::to_string(i), polygonAround(place(random), place(random), 8.0, vertices)));
    }
    return shapes;
}

std::vector<core::State> trackables(int count, std::mt19937& random) {
    std::uniform_real_distribution<float> place(0.0f, static_cast<float>(AREA));
    // Slightly less than pi on either side, so headings cover nearly the full circle without
    // reaching the wrap-around.
    std::uniform_real_distribution<float> heading(-3.1f, 3.1f);
    std::vector<core::State> states;
    for (int i = 0; i < count; ++i) {
        core::State s;
        s.position =
            Gaussian<float, 3>{Eigen::Vector3f(place(random), place(random), 0.9f), Eigen::Matrix3f::Identity()};
        s.heading = Gaussian<float, 1>{heading(random), 0.0f};
        s.dimensions = core::Dimensions<float, frames::Trackable>(0.6f, 0.5f, 1.8f);
        states.push_back(s);
    }
    return states;
}

Frames::TrackableFrame frameOf(const std::vector<core::State>& states) {
    Frames::TrackableFrame frame(Frames::Header(ytl::TimeStamp(1), ytl::SensorID("l")));
    // IDs follow the position in the vector, starting at 1. Two frames built from equally long
    // vectors thus carry the same IDs, which makes the second one a movement of the same
    // trackables rather than a set of new ones.
    std::uint64_t id = 1;
    for (const core::State& s : states) {
        frame.insert(
            pellin::TrackableID(id++),
            ytl::Compound<ytl::TimeStamp, Frames::Points, pellin::MeasCount, Frames::State, pellin::Classification>(
                ytl::TimeStamp(1), Frames::Points(), pellin::MeasCount(1),
                Frames::State(ytl::Compound<ytl::SensorID>(ytl::SensorID("l")), s), pellin::Classification::person));
    }
    return frame;
}

// Arguments: trackables, zones, vertices per zone.
void BM_ProcessorFrame(benchmark::State& state) {
    std::mt19937 random(3);
    Processor processor;
    std::uint8_t id = 0;
    for (const auto& shape : zoneShapes(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), random)) {
        boost::uuids::uuid uuid{};
        // Only the last byte of the zeroed UUID varies, counting from 1, which gives each zone its
        // own identity. The 8-bit counter allows 255 distinct non-zero values; the registered
        // arguments use at most 50 zones.
        uuid.data[15] = ++id;
        processor.addEventZone(std::make_shared<Zone>(std::chrono::milliseconds(0), 0, shape, 0.0, 3.0, uuid));
    }
    std::size_t records = 0;
    processor.connectViolations([&records](pellin::EventZoneViolation) { ++records; });
    // Two frames in which every trackable moves, so entries and exits happen every frame.
    const auto a = frameOf(trackables(static_cast<int>(state.range(0)), random));
    // The engine continues from where the first frame left it, so the same IDs get new positions
    // and headings.
    const auto b = frameOf(trackables(static_cast<int>(state.range(0)), random));
    bool flip = false;
    // Read after zones, slot and frames are set up, so their allocations stay out of the per-frame
    // figure.
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        // The flag is inverted before it is tested: the first iteration sends a, the second b, and
        // so on in turn.
        processor.slotViolations((flip = !flip) ? a : b);
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench::heapAllocations() - before) / static_cast<double>(state.iterations());
    state.counters["records_per_frame"] = static_cast<double>(records) / static_cast<double>(state.iterations());
}

// The same relations written directly: each trackable's footprint, built as the zones build it,
// against each zone outline.
void BM_BoostRelationsLoop(benchmark::State& state) {
    std::mt19937 random(3);
    const auto shapes = zoneShapes(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), random);
    std::vector<bg::model::polygon<PointXY>> outlines;
    for (const auto& shape : shapes) {
        std::vector<filter::detection::Point> vertices;
        shape->getPolygon(vertices);
        bg::model::polygon<PointXY> outline;
        for (const auto& v : vertices) {
            outline.outer().emplace_back(v.x(), v.y());
        }
        // A default Boost polygon is clockwise and closed, so the first corner has to be appended
        // again: four corners become five ring points. The clockwise order already comes from
        // polygonAround.
        outline.outer().push_back(outline.outer().front());
        outlines.push_back(outline);
    }
    const std::vector<core::State> states = trackables(static_cast<int>(state.range(0)), random);
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        std::size_t inside = 0;
        for (const auto& outline : outlines) {
            for (const core::State& s : states) {
                // Built per zone and trackable, as each zone of the processor builds it.
                const FootprintPolygon footprint = s.getBoostPolygon();
                // The intersection test runs only when the footprint is not fully within the
                // outline, and each pair adds at most 1 to the count.
                inside += bg::within(footprint, outline) || bg::intersects(footprint, outline);
            }
        }
        benchmark::DoNotOptimize(inside);
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench::heapAllocations() - before) / static_cast<double>(state.iterations());
}

// Registers 2 x 2 x 2 = 8 combinations. The order inside Args must match the range indices read by
// the benchmarks: 0 for trackables, 1 for zones, 2 for vertices.
void frameArguments(benchmark::internal::Benchmark* b) {
    for (const int t : {50, 200}) {
        for (const int z : {10, 50}) {
            for (const int v : {4, 16}) {
                b->Args({t, z, v});
            }
        }
    }
}

BENCHMARK(BM_ProcessorFrame)->Apply(frameArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostRelationsLoop)->Apply(frameArguments)->Unit(benchmark::kMicrosecond);

// Uses its own fixed seed, so the field and the R-tree are filled with identical eight-cornered
// zones for the same count.
std::vector<std::shared_ptr<filter::detection::Zone3dBase>> fieldZones(int count) {
    std::mt19937 random(5);
    std::vector<std::shared_ptr<filter::detection::Zone3dBase>> zones;
    for (const auto& shape : zoneShapes(count, 8, random)) {
        zones.push_back(std::make_shared<filter::detection::Zone3dBase>(shape));
    }
    return zones;
}

std::vector<std::pair<float, float>> queryPoints() {
    std::mt19937 random(6);
    std::uniform_real_distribution<float> place(0.0f, static_cast<float>(AREA));
    // The size must stay a power of two, because the benchmarks wrap their running index with a
    // mask of 4095: index 4096 becomes 0 again. Changing it means changing those masks too.
    std::vector<std::pair<float, float>> points(4096);
    for (auto& p : points) {
        p = {place(random), place(random)};
    }
    return points;
}

// Argument: zones in the field.
void BM_FieldPointQuery(benchmark::State& state) {
    filter::detection::EvaluationField field(static_cast<std::size_t>(state.range(0)));
    field.setZones(fieldZones(static_cast<int>(state.range(0))));
    const auto points = queryPoints();
    std::size_t i = 0;
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        const auto& p = points[i++ & 4095];
        // The size of the result is consumed, so the query can't be optimised away.
        benchmark::DoNotOptimize(field.getPossibleZoneIndices(p.first, p.second).size());
    }
    state.counters["allocs_per_query"] =
        static_cast<double>(bench::heapAllocations() - before) / static_cast<double>(state.iterations());
}

void BM_RtreePointQuery(benchmark::State& state) {
    // Nodes hold up to 8 entries, so 3 zones fit in a single node while 16 and 64 need several
    // levels.
    bgi::rtree<std::pair<Box, std::size_t>, bgi::quadratic<8>> tree;
    std::size_t index = 0;
    for (const auto& zone : fieldZones(static_cast<int>(state.range(0)))) {
        // Stores only the bounding box with the zone's index. A hit therefore means the point is
        // in the box, which near the box corners can still be outside the polygon.
        tree.insert({zone->getZone2d()->envelope(), index++});
    }
    const auto points = queryPoints();
    std::vector<std::pair<Box, std::size_t>> found;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = points[i++ & 4095];
        // Clearing keeps the capacity, so once the vector has grown to the largest result, later
        // queries append without reallocating.
        found.clear();
        tree.query(bgi::intersects(PointXY(p.first, p.second)), std::back_inserter(found));
        benchmark::DoNotOptimize(found.size());
    }
}

BENCHMARK(BM_FieldPointQuery)->Arg(3)->Arg(16)->Arg(64);
BENCHMARK(BM_RtreePointQuery)->Arg(3)->Arg(16)->Arg(64);

filter::detection::CounterLine zigzag(int points) {
    std::vector<filter::detection::CounterLine::PointType> vertices;
    for (int i = 0; i < points; ++i) {
        // Even vertices lie at y = 0 and odd ones at y = 3, two units apart in x: (0,0), (2,3),
        // (4,0) and so on. Ten points give nine segments ending at x = 18.
        vertices.emplace_back(i * 2.0, (i % 2) * 3.0);
    }
    filter::detection::CounterLine::UserDirection arrow;
    // The two arrow points lie on opposite sides of the first segment, which runs from (0,0) to
    // (2,3), so the arrow crosses the line there.
    arrow.point0 = {1.0, -1.0};
    arrow.point1 = {0.0, 2.0};
    return filter::detection::CounterLine("line", vertices, arrow, true);
}

void BM_NearestSegment(benchmark::State& state) {
    const auto line = zigzag(static_cast<int>(state.range(0)));
    const auto points = queryPoints();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = points[i++ & 4095];
        benchmark::DoNotOptimize(line.getNearestSegmentIndex(Eigen::Vector2f(p.first, p.second)));
    }
}

void BM_Direction(benchmark::State& state) {
    auto line = zigzag(static_cast<int>(state.range(0)));
    // Integer division picks a middle segment: nine segments give index 4, and a single segment
    // gives index 0. It is set once, outside the timed loop.
    line.setSegmentIndex(static_cast<std::uint32_t>(line.getNumSegments() / 2));
    const auto points = queryPoints();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = points[i++ & 4095];
        benchmark::DoNotOptimize(line.direction(Eigen::Vector2f(p.first, p.second)));
    }
}

// The physical floor of the nearest-segment search: one pass of point-to-segment distances.
void BM_PlainSegmentDistances(benchmark::State& state) {
    const auto line = zigzag(static_cast<int>(state.range(0)));
    const auto& vertices = line.getPoints();
    const auto points = queryPoints();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = points[i++ & 4095];
        double best = 1e300;
        // Writing the bound as k + 1 < size avoids subtracting from an unsigned size, which would
        // wrap for an empty list. Each step pairs a vertex with its successor, so n vertices give
        // n - 1 distances.
        for (std::size_t k = 0; k + 1 < vertices.size(); ++k) {
            best = std::min(best, bg::distance(PointXY(p.first, p.second),
                                               bg::model::segment<PointXY>(vertices[k], vertices[k + 1])));
        }
        benchmark::DoNotOptimize(best);
    }
}

// The argument counts vertices, not segments: 2, 10 and 50 points mean 1, 9 and 49 segments. The
// three benchmarks share the same values so their times can be set side by side.
BENCHMARK(BM_NearestSegment)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_Direction)->Arg(2)->Arg(10)->Arg(50);
BENCHMARK(BM_PlainSegmentDistances)->Arg(2)->Arg(10)->Arg(50);

}  // namespace
