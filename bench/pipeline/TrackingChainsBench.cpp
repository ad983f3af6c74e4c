// The tracking chains, each beside the plain code doing the same work:
// - one merge cycle of the multi-LiDAR pipeline (gather the latest map of every LiDAR with its rows
//   copied and their filters cloned, predict every row to the newest time, filter, combine into one
//   cloud) for 2 and 4 LiDARs x 10, 100, 500 trackables, beside the same cycle with the task
//   scheduler held to one thread (the serial loop); the step clock releases exactly one cycle per
//   iteration, and the time from the release to the loop's next wait is the cycle;
// - one row's filter copy of that cycle, written into the copy of the cycle before, beside a new one;
// - the merge loop idle (a stored map and nothing newer) on the real clock: CPU per wall second;
// - the tracker pipeline per cluster map at 10, 50, 200 trackables beside its association module and
//   tracker alone, wired to each other and called in sequence (no adjuster, filter, classifier or
//   dimensions updater).
// Allocations are every malloc of the process per iteration (the scheduler's included).
#include <HeapCounter.h>

#include "AssociationTestSupport.h"
#include "FusionTestMaps.h"
#include "StepClock.h"

#include <pellin/association/DataAssociationModule.h>
#include <pellin/fusion_publishing/MultiLidarPipeline.h>
#include <pellin/fusion_publishing/TrackerPipeline.h>
#include <pellin/tracking/Tracker.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace varnello::pellin::modules::testing {
namespace {

using MergePL = MultiLidarPipeline<WorldPoint>;
using TrackerPL = TrackerPipeline<WorldPoint>;
constexpr std::uint64_t FRAME = 100 * MS;
constexpr int POINTS_PER_TRACKABLE = 32;

// count trackables on a 3 m grid, each a column of points with its own tracker filter; the rows are
// stamped at t, the map later by the caller.
std::vector<std::pair<TrackableID, Row>> lidarRows(std::uint64_t t, int count, float offset) {
    std::vector<std::pair<TrackableID, Row>> rows;
    for (int i = 0; i < count; ++i) {
        const float x = static_cast<float>(i % 25) * 3.0f + offset;
        const float y = static_cast<float>(i / 25) * 3.0f;
        std::vector<WorldPoint> column;
        for (int p = 0; p < POINTS_PER_TRACKABLE; ++p) {
            column.emplace_back(x, y, 0.05f * static_cast<float>(p));
        }
        rows.emplace_back(TrackableID(static_cast<std::uint64_t>(i + 1)), trackedRow(t, x, 1.0f, pointsAt(column)));
    }
    return rows;
}

Map lidarMap(const std::string& lidar, std::uint64_t stamp, const std::vector<std::pair<TrackableID, Row>>& rows) {
    Map map = mapOf(stamp, lidar);
    for (const auto& [id, row] : rows) {
        map.insert(id, row);
    }
    return map;
}

// Pushes the maps and waits (bounded, 20 s) until the queue's worker has stored every one.
bool pushAndStore(MergePL& pipeline, const std::vector<Map>& maps, std::uint64_t stamp) {
    for (const Map& map : maps) {
        pipeline.slot(map);
    }
    const auto stored = [&] {
        const auto stamps = pipeline.latestStamps();
        for (const auto& entry : stamps) {
            if (entry.second != stamp) {
                return false;
            }
        }
        return stamps.size() == maps.size();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stored() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return stored();
}

void runMergeCycles(benchmark::State& state, bool serial) {
    std::unique_ptr<tbb::global_control> limit;
    if (serial) {
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
    }
    const int lidars = static_cast<int>(state.range(0));
    const int trackables = static_cast<int>(state.range(1));
    SettingsManager settings;
    auto clock = std::make_shared<StepClock>();
    std::unique_ptr<MergePL> pipeline;
    {
        utils::SettingsPathManager section(settings, "MultiLidarPipeline");
        pipeline = std::make_unique<MergePL>(settings, static_cast<std::uint64_t>(2 * lidars), clock, nullptr);
    }
    pipeline->setName("group");
    std::size_t points = 0;
    const ytl::ScopedConnection out =
        pipeline->combinedCloudSignal_.connect([&](MergePL::Cloud cloud) { points = cloud.size(); });
    std::vector<std::vector<std::pair<TrackableID, Row>>> rows;
    for (int l = 0; l < lidars; ++l) {
        rows.push_back(lidarRows(FRAME, trackables, 0.3f * static_cast<float>(l)));
    }
    pipeline->start();
    if (!clock->waitForBlocks(1)) {
        state.SkipWithError("the merge loop did not start");
        return;
    }
    std::uint64_t stamp = 2 * FRAME;
    std::size_t allocations = 0;
    for (auto _ : state) {
        std::vector<Map> maps;
        for (int l = 0; l < lidars; ++l) {
            maps.push_back(lidarMap("lidar" + std::to_string(l), stamp, rows[static_cast<std::size_t>(l)]));
        }
        if (!pushAndStore(*pipeline, maps, stamp)) {
            state.SkipWithError("a map was not stored");
            break;
        }
        maps.clear();
        const std::size_t before = bench::heapAllocations();
        const auto start = std::chrono::steady_clock::now();
        if (!clock->cycle()) {
            state.SkipWithError("the cycle did not end");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        allocations += bench::heapAllocations() - before;
        stamp += FRAME;
    }
    pipeline->stop();
    state.counters["points"] = static_cast<double>(points);
    state.counters["allocs/cycle"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["allocs/trackable"] =
        state.counters["allocs/cycle"] / static_cast<double>(static_cast<std::int64_t>(lidars) * trackables);
}

void mergeArgs(benchmark::internal::Benchmark* b) {
    for (const int lidars : {2, 4}) {
        for (const int trackables : {10, 100, 500}) {
            b->Args({lidars, trackables});
        }
    }
    b->ArgNames({"lidars", "trackables"})->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void BM_MergeCycleTasks(benchmark::State& state) { runMergeCycles(state, false); }
void BM_MergeCycleSerial(benchmark::State& state) { runMergeCycles(state, true); }
BENCHMARK(BM_MergeCycleTasks)->Apply(mergeArgs);
BENCHMARK(BM_MergeCycleSerial)->Apply(mergeArgs);

// One row's filter copy in the merge: cloneInto a state whose filter it alone holds (written over in
// place) beside clone, the copy with a new filter it replaced, on a tracker's state that has been
// predicted and corrected. The counter is the allocations per copy.
template <class Copy>
void runStateCopies(benchmark::State& state, Copy copy) {
    Row row = trackedRow(FRAME, 1.0f, 1.0f, pointsAt({WorldPoint(1, 0, 0)}));
    TrackableState& source = static_cast<TrackableState&>(static_cast<MeasuredState&>(row));
    source.predict(ytl::TimeStamp(FRAME));
    source.correct(ytl::TimeStamp(2 * FRAME), stateAt(1.2f, 0.1f));
    TrackableState target = source.clone();
    target.predict(ytl::TimeStamp(FRAME));  // as the synchronizer does with the merge's copies
    copy(source, target);
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        copy(source, target);
        benchmark::DoNotOptimize(target);
    }
    state.counters["allocs/copy"] = static_cast<double>(bench::heapAllocations() - before) /
                                    static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_TrackableStateCloneInto(benchmark::State& state) {
    runStateCopies(state, [](const TrackableState& source, TrackableState& target) { source.cloneInto(target); });
}
void BM_TrackableStateClone(benchmark::State& state) {
    runStateCopies(state, [](const TrackableState& source, TrackableState& target) { target = source.clone(); });
}
BENCHMARK(BM_TrackableStateCloneInto);
BENCHMARK(BM_TrackableStateClone);

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The loop on the real clock at 10 Hz, idle: with one stored map and nothing newer (argument 1) it
// waits for the next stored map (a period at most), without any map (0) on the clock a whole
// period. The counter is the process's CPU time per wall second while the benchmark thread sleeps,
// in per cent of one core.
void BM_MergeLoopIdle(benchmark::State& state) {
    SettingsManager settings;
    std::unique_ptr<MergePL> pipeline;
    {
        utils::SettingsPathManager section(settings, "MultiLidarPipeline");
        pipeline = std::make_unique<MergePL>(settings, 2, std::make_shared<Clock>(), nullptr);
    }
    pipeline->start();
    if (state.range(0) == 1 && !pushAndStore(*pipeline, {lidarMap("lidar0", FRAME, lidarRows(FRAME, 10, 0))}, FRAME)) {
        state.SkipWithError("the map was not stored");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the one merge is done
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += processCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    pipeline->stop();
    state.counters["idle_cpu_percent_of_a_core"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_MergeLoopIdle)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// count boxes on a 3 m grid, all moving 0.1 m along x per frame: the same trackables for the whole
// run, so both lines track the same scene.
test::ClusterMap clustersAt(std::uint64_t t, int count, int frame) {
    test::ClusterMap map(test::Header(ytl::TimeStamp(t), ytl::SensorID("lidar")));
    for (int i = 0; i < count; ++i) {
        core::State state = test::boxState(static_cast<float>(i % 20) * 3.0f + 0.1f * static_cast<float>(frame),
                                           static_cast<float>(i / 20) * 3.0f, 0.5f, 0.5f, 1.7f);
        state.position->covariance = Eigen::Matrix3f::Identity() * 0.04f;
        state.heading->covariance = 0.0685f;
        test::addCluster(map, static_cast<std::uint32_t>(i + 1), state, ytl::TimeStamp(t));
    }
    return map;
}

// Each iteration one cluster map, made before its timing starts.
template <class Feed>
void runClusterMaps(benchmark::State& state, std::size_t& emitted, Feed feed) {
    const int count = static_cast<int>(state.range(0));
    int frame = 0;
    const auto next = [&] {
        ++frame;
        return clustersAt(static_cast<std::uint64_t>(frame) * FRAME, count, frame);
    };
    for (int i = 0; i < 8; ++i) {  // the trackables exist and are confirmed before the timing
        feed(next());
    }
    std::size_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::ClusterMap map = next();
        const std::size_t before = bench::heapAllocations();
        state.ResumeTiming();
        feed(std::move(map));
        benchmark::DoNotOptimize(emitted);
        allocations += bench::heapAllocations() - before;
    }
    state.counters["trackables_out"] = static_cast<double>(emitted);
    state.counters["allocs/map"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_TrackerPipelinePerClusterMap(benchmark::State& state) {
    SettingsManager settings;
    std::unique_ptr<TrackerPL> pipeline;
    {
        utils::SettingsPathManager section(settings, "TrackerPipeline");
        pipeline = std::make_unique<TrackerPL>(settings, ytl::SensorID("lidar"), std::weak_ptr<TrackerPL::Scheduler>(),
                                               nullptr, false);
    }
    std::size_t emitted = 0;
    const ytl::ScopedConnection out = pipeline->connectTrackables([&](Map map) { emitted = map.size(); });
    runClusterMaps(state, emitted, [&](test::ClusterMap map) { pipeline->slot(std::move(map)); });
}

// The association module and the tracker alone: the tracker's predicted trackables go to the
// association, its prediction time to the tracker, and the associated measurements straight back;
// its trackables and history go out as the pipeline's do.
void BM_AssociationAndTrackerInSequence(benchmark::State& state) {
    DataAssociationModule<frames::World> association;
    Tracker<frames::World> tracker;
    std::size_t emitted = 0;
    ytl::ScopedConnections wiring;
    wiring += tracker.connectPredictedTrackables([&](Map map) { association.slotTrackables(std::move(map)); });
    wiring += association.connectPredictionTime([&](ytl::TimeStamp t) { tracker.predict(t); });
    wiring += association.connectAssociatedTrackables(
        [&](Map associated, Map /*predicted*/) { tracker.slotMeasurements(associated); });
    wiring += tracker.connectResetTimestamp([&](ytl::TimeStamp t) { association.setResetTimestamp(t); });
    wiring += tracker.connectTrackables([&](Map map) { emitted = map.size(); });
    // The pipeline hands on the tracker's history after each correction: the same work here.
    wiring += tracker.connectTrackablesHistory(
        [](Tracker<frames::World>::History history) { benchmark::DoNotOptimize(history); });
    runClusterMaps(state, emitted, [&](test::ClusterMap map) { association.slotClusters(std::move(map)); });
}

BENCHMARK(BM_TrackerPipelinePerClusterMap)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssociationAndTrackerInSequence)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnello::pellin::modules::testing
