// The split search and the object splitter per object and per frame, beside PCL's k-means with
// the number of groups our search ended with, on the same points.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <pcl/ml/kmeans.h>
#include <tbb/global_control.h>

#include <pellin/clustering/ClusterMap.h>
#include <pellin/segmentation/ObjectSplitter.h>
#include <pellin/segmentation/ParallelKMeans.h>
#include <ytl/Frames.h>

#include <HeapCounter.h>

namespace {

using namespace varnello;
using WorldPoint = ytl::Cart<float, frames::World>;
using KMeans = pellin::modules::ParallelKMeans<pellin::TrackableID>;
using Types = modules::ClusterTypes<frames::World>;
using ClusterMap = modules::ClusterMap<frames::World>;
using Splitter = pellin::modules::ObjectSplitter<ClusterMap, Types::Cluster, WorldPoint>;

// `count` points in two blobs 1.6 m apart (Gaussian spread 0.1 m): one merged object.
std::vector<WorldPoint> mergedObject(std::size_t count, float x0, std::mt19937& random) {
    // The generator is passed by reference and moves on with each call, so several objects made
    // from one generator differ, while a fixed seed repeats the whole series from run to run.
    std::normal_distribution<float> spread(0.0f, 0.1f);
    std::vector<WorldPoint> points;
    points.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Even indices fall around x0 and odd ones around x0 + 1.6, so 800 points give 400 per
        // blob. In y and z both blobs are centred on 0.
        const float cx = x0 + (i % 2 == 0 ? 0.0f : 1.6f);
        points.emplace_back(cx + spread(random), spread(random), spread(random));
    }
    return points;
}

ytl::Slice<WorldPoint> sliceOf(const std::vector<WorldPoint>& points) {
    ytl::Slice<WorldPoint> slice;
    slice.reserve(points.size());
    for (const WorldPoint& p : points) {
        slice.push_back(p);
    }
    return slice;
}

// Counts the distinct labels through a set, so labels need not be consecutive or sorted; an empty
// slice gives 0.
std::size_t groupsOf(const ytl::Slice<pellin::TrackableID>& labels) {
    std::set<std::uint64_t> groups;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        groups.insert(labels[i]);
    }
    return groups.size();
}

void BM_SplitSearch(benchmark::State& state) {
    // The PCL benchmark uses the same seed and point counts, so both work on identical points.
    std::mt19937 random(7);
    const ytl::Slice<WorldPoint> points = sliceOf(mergedObject(static_cast<std::size_t>(state.range(0)), 0, random));
    KMeans kmeans(nullptr);
    // A first search warms the engine's workspace; the allocations counted are those of a warm engine.
    ytl::Slice<pellin::TrackableID> labels =
        kmeans.clustering(points, 1, pellin::TrackableID(1), 0.45f * 0.45f, nullptr);
    // The peak is reset first and the bytes in use are read next; their difference at the end is
    // the extra heap needed while searching, without the points and the warm workspace.
    bench::resetHeapPeak();
    std::size_t const before = bench::heapInUse();
    std::size_t const allocations = bench::heapAllocations();
    for (auto _ : state) {
        // The previous labels stay alive until the new ones are assigned, so the peak contains a
        // complete new result on top of the baseline.
        labels = kmeans.clustering(points, 1, pellin::TrackableID(1), 0.45f * 0.45f, nullptr);
        benchmark::DoNotOptimize(labels);
    }
    // Taken before groupsOf runs, because its set allocates as well and would be counted as part
    // of the searches.
    state.counters["allocs_per_search"] =
        static_cast<double>(bench::heapAllocations() - allocations) / static_cast<double>(state.iterations());
    state.counters["groups"] = static_cast<double>(groupsOf(labels));
    state.counters["peak_heap_bytes"] = static_cast<double>(bench::heapPeak() - before);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitSearch)->Arg(800)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// PCL's k-means (2-D, as our search runs) with the k our search finds for the same points.
void BM_PclKmeansReference(benchmark::State& state) {
    std::mt19937 random(7);
    const std::vector<WorldPoint> points = mergedObject(static_cast<std::size_t>(state.range(0)), 0, random);
    KMeans kmeans(nullptr);
    // Our search runs once here, outside the timing, only to supply k.
    std::size_t const k =
        groupsOf(kmeans.clustering(sliceOf(points), 1, pellin::TrackableID(1), 0.45f * 0.45f, nullptr));
    std::vector<std::vector<float>> data;
    data.reserve(points.size());
    for (const WorldPoint& p : points) {
        // Leaves out z, matching the dimension of 2 given to pcl::Kmeans below.
        data.push_back({p.x, p.y});
    }
    for (auto _ : state) {
        // A new object for each iteration makes every run start without the centroids of the one
        // before; its construction and the handing over of the data are therefore timed too.
        pcl::Kmeans reference(static_cast<unsigned>(data.size()), 2);
        reference.setClusterSize(static_cast<unsigned>(k));
        reference.setInputData(data);
        reference.kMeans();
        benchmark::DoNotOptimize(reference.get_centroids());
    }
    state.counters["k"] = static_cast<double>(k);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PclKmeansReference)->Arg(800)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A 100,000-point frame: 20 merged objects of 2,500 points among 50,000 points of compact objects.
ClusterMap frameOf(std::mt19937& random) {
    ytl::SoA<ytl::ClusterID, WorldPoint, Types::SensorPoint, Types::Intensity> layout;
    // Identifiers from the process counter, as the clusterers issue them: the pieces' fresh ones never meet them.
    auto add = [&layout](ytl::ClusterID label, const std::vector<WorldPoint>& points) {
        for (const WorldPoint& p : points) {
            layout.push_back(label, p, Types::SensorPoint(p.x, p.y, p.z), Types::Intensity(0.0f));
        }
    };
    // The merged objects sit 10 m apart along x, from 0 to 190, well beyond the 1.6 m between the
    // blobs within one object.
    for (int i = 0; i < 20; ++i) {
        add(ytl::ClusterID::next(), mergedObject(2500, 10.0f * static_cast<float>(i), random));
    }
    std::normal_distribution<float> tight(0.0f, 0.05f);
    // The compact objects stand 5 m apart in a row at y = 50, away from the merged ones near y =
    // 0. With a spread of 0.05 m each is a single blob that offers no natural split.
    for (int i = 0; i < 100; ++i) {
        std::vector<WorldPoint> compact;
        for (int j = 0; j < 500; ++j) {
            compact.emplace_back(5.0f * static_cast<float>(i) + tight(random), 50.0f + tight(random), 0.0f);
        }
        add(ytl::ClusterID::next(), compact);
    }
    std::size_t const size = layout.size();
    Types::IDCloud cloud(
        modules::CloudHeader(ytl::Dim<2, 0>(size, 1), ytl::SensorID("multi"), ytl::Sequence(1), ytl::TimeStamp(1)),
        layout);
    Types::ClusteredCloud clustered(cloud);
    ClusterMap map(modules::MapHeader(ytl::TimeStamp(1), ytl::SensorID("multi")));
    // Turns each cluster of the cloud into an object of the map, with a default state and the
    // class unknown, which is the input form the splitter's slot takes.
    for (const auto& entry : clustered) {
        map.insert(entry.first, ytl::Compound<modules::MeasuredState, Types::Cluster, pellin::Classification>(
                                    modules::MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("multi")),
                                                           pellin::TrackableState(core::State())),
                                    entry.second, pellin::Classification::unknown));
    }
    return map;
}

void BM_SplitterFrame(benchmark::State& state) {
    // A global_control limits TBB only while it exists, so the pointer is held at function scope
    // through the warm-up and the loop. With argument 0 it stays null and no limit is set.
    std::unique_ptr<tbb::global_control> limit;
    if (state.range(0) > 0) {
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                      static_cast<std::size_t>(state.range(0)));
    }
    std::mt19937 random(11);
    const ClusterMap frame = frameOf(random);
    Splitter splitter;
    std::size_t rows = 0;
    // Connected before the first slot call so that the output has a receiver. `rows` is declared
    // before the splitter and so outlives the callback that refers to it.
    splitter.connectObjects([&rows](ClusterMap map) { rows = map.size(); });
    // One untimed frame goes through before the baselines are read, which keeps first-use
    // allocations out of the figures.
    splitter.slot(frame);
    bench::resetHeapPeak();
    std::size_t const before = bench::heapInUse();
    std::size_t const allocations = bench::heapAllocations();
    for (auto _ : state) {
        splitter.slot(frame);
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench::heapAllocations() - allocations) / static_cast<double>(state.iterations());
    state.counters["rows_out"] = static_cast<double>(rows);
    state.counters["peak_heap_bytes"] = static_cast<double>(bench::heapPeak() - before);
    // The constant is the size of frameOf's frame, 20 * 2500 + 100 * 500, and must be changed
    // together with it.
    state.SetItemsProcessed(state.iterations() * 100000);
}
// 1: one TBB thread; 0: the scheduler's default (all threads).
BENCHMARK(BM_SplitterFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The physical floor of a frame: one pass over its 100,000 points.
void BM_OnePassReference(benchmark::State& state) {
    // The seed of BM_SplitterFrame, so the frame holds the same points.
    std::mt19937 random(11);
    const ClusterMap frame = frameOf(random);
    const ytl::Slice<WorldPoint>& points =
        static_cast<const Types::Cluster&>(frame.begin()->second).getSlice<WorldPoint>();
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < points.size(); ++i) {
            sum += points[i].x + points[i].y;
        }
        // Without this use of the sum the compiler could drop the whole pass.
        benchmark::DoNotOptimize(sum);
    }
    // The rate is based on the number of rows the loop has read, not on a fixed frame size.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_OnePassReference)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above by static initialisers; an executable
// can hold only one.
BENCHMARK_MAIN();
