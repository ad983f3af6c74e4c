// Ratio to read: frame time / (trackables x BM_FixedEigenStep); BM_TrackableStateStep / BM_FixedEigenStep
// is the filters' share of it, the rest the tracker's own work (maps, history, tasks). Allocations
// are every malloc of the process, TBB's included. In the plain frame lines the filters stay younger
// than their 500-entry histories, so each step still allocates its history records; the settled
// lines time frames after the histories are full.
#include <pellin/tracking/Tracker.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <HeapCounter.h>
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <memory>

namespace varnello::pellin::modules {
namespace {

using WorldTracker = Tracker<frames::World>;
using Map = WorldTracker::TrackableMap;
constexpr std::uint64_t STEP = 20000000;  // 50 Hz frames
constexpr double DT = 0.02;

Map measurements(std::uint64_t t, int count) {
    Map map(varnello::modules::MapHeader(ytl::TimeStamp(t), ytl::SensorID("lidar")));
    for (int i = 0; i < count; ++i) {
        core::State state;
        const float x = static_cast<float>(i % 40) * 3.0f;
        const float y = static_cast<float>(i / 40) * 3.0f;
        state.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0.8f), Eigen::Matrix3f::Identity() * 0.04f};
        state.heading = Gaussian<float, 1>{0.0f, 0.0685f};
        state.dimensions = core::Dimensions<float, frames::Trackable>(0.5f, 0.5f, 1.7f);
        WorldTracker::Points points;
        for (int p = 0; p < 32; ++p) {
            points.push_back(ytl::Cart<float, frames::World>(x, y, 0.05f * p), ytl::Cart<float, ytl::Default>(x, y, 0),
                             ytl::Intensity<float>(1));
        }
        map.insert(TrackableID(i + 1),
                   WorldTracker::Row(ytl::TimeStamp(t), points, MeasCount(),
                                     varnello::modules::MeasuredState(
                                         ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")), TrackableState(state)),
                                     Classification::unknown));
    }
    return map;
}

// settleFrames frames run before the timing starts: enough for every filter to fill its histories,
// so that the frames timed are those of a scene whose trackables outlive their histories.
void runFrames(benchmark::State& state, bool oneWorker, int settleFrames = 0) {
    std::unique_ptr<tbb::global_control> limit;
    if (oneWorker) {
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
    }
    const int count = static_cast<int>(state.range(0));
    WorldTracker tracker;
    std::uint64_t t = STEP;
    tracker.slotMeasurements(measurements(t, count));
    std::vector<Map> frames;
    for (int i = 0; i < 16; ++i) {
        frames.push_back(measurements(0, count));
    }
    std::size_t frame = 0;
    const auto step = [&] {
        t += STEP;
        tracker.predict(ytl::TimeStamp(t));
        Map& m = frames[frame++ % frames.size()];
        static_cast<ytl::TimeStamp&>(m) = ytl::TimeStamp(t);
        for (auto row : m) {
            static_cast<ytl::TimeStamp&>(row.second) = ytl::TimeStamp(t);
        }
        tracker.slotMeasurements(m);
    };
    for (int i = 0; i < settleFrames; ++i) {
        step();
    }
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        step();
    }
    const double perFrame =
        static_cast<double>(bench::heapAllocations() - before) / static_cast<double>(state.iterations());
    state.counters["allocs/frame"] = benchmark::Counter(perFrame);
    state.counters["allocs/trackable"] = benchmark::Counter(perFrame / count);
    state.counters["trackables"] = count;
}

void BM_TrackerFrameTBB(benchmark::State& state) { runFrames(state, false); }
void BM_TrackerFrameOneWorker(benchmark::State& state) { runFrames(state, true); }
BENCHMARK(BM_TrackerFrameTBB)->Arg(10)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackerFrameOneWorker)->Arg(10)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Beyond the estimator's 500-entry histories (and the tracker's 20 rows): a full history
// overwrites its oldest record, so these frames allocate no history entries.
constexpr int SETTLE_FRAMES = 510;
void BM_TrackerFrameSettledOneWorker(benchmark::State& state) { runFrames(state, true, SETTLE_FRAMES); }
// A fixed count of timed frames, so that each repetition settles its tracker once.
BENCHMARK(BM_TrackerFrameSettledOneWorker)->Arg(100)->Arg(1000)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The filter's own share of a frame: predict plus correct of one TrackableState built as the
// tracker builds it, without the tracker's maps, history and tasks.
void BM_TrackableStateStep(benchmark::State& state) {
    WorldTracker tracker;
    Map first = measurements(STEP, 1);
    WorldTracker::Row row((*first.begin()).second);
    tracker.makeEstimator(row);
    TrackableState& trackable = static_cast<varnello::modules::MeasuredState&>(row);
    const core::State measured = static_cast<const varnello::modules::MeasuredState&>(row);
    std::uint64_t t = STEP;
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        t += STEP;
        trackable.predict(ytl::TimeStamp(STEP));
        trackable.correct(ytl::TimeStamp(t), measured);
    }
    state.counters["allocs/step"] = benchmark::Counter(static_cast<double>(bench::heapAllocations() - before) /
                                                       static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TrackableStateStep);

// The reference: one predict plus one correct of the same 11-state constant-acceleration model
// (position measured) with fixed-size Eigen matrices.
void BM_FixedEigenStep(benchmark::State& state) {
    using Matrix11 = Eigen::Matrix<double, 11, 11>;
    Eigen::Matrix<double, 11, 1> x;
    x << 5, 3, 0.5, 2, 1, 0, 0.1, -0.2, 0, 0.4, 0.1;
    Matrix11 P = Matrix11::Identity();
    const Matrix11 Q = Matrix11::Identity() * 0.01;
    const Eigen::Matrix<double, 11, 11> R = Eigen::Matrix<double, 11, 11>::Identity() * 0.1;
    const Eigen::Matrix<double, 11, 1> z = x;
    Matrix11 F = Matrix11::Identity();
    for (int i = 0; i < 6; ++i) {
        F(i, i + 3) = DT;
    }
    const Matrix11 H = Matrix11::Identity();
    for (auto _ : state) {
        x.head<3>() += x.segment<3>(3) * DT;
        x.segment<3>(3) += x.segment<3>(6) * DT;
        P = F * P * F.transpose() + Q;
        const Matrix11 S = H * P * H.transpose() + R;
        const Matrix11 K = S.llt().solve(H * P).transpose();
        x += K * (z - x);
        P = (Matrix11::Identity() - K * H) * P;
    }
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(P);
}
BENCHMARK(BM_FixedEigenStep);

}  // namespace
}  // namespace varnello::pellin::modules
