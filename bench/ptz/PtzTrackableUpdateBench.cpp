// The PTZ control logic's step on every trackable map (the state table refreshed, the four
// following cameras pointed, the map republished with the camera column) with 10, 100 and 1000
// trackables, beside a plain copy of the same map into the camera-column type: the reference line.
// Allocations per iteration count every malloc of the process, after a warm-up pass.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <camera_ptz/processor/ProcessorControl.h>
#include <pellin_types/TrackableValues.h>
#include <HeapCounter.h>

#include "BenchControlHost.h"

using namespace varnello;
using pellin::CameraTrackableValuesMap;
using pellin::TrackableValuesMap;

namespace {

// Must not exceed the smallest benchmark argument, 10: the followed trackables are identifiers 1
// to 4 and have to exist in each map.
constexpr std::size_t FOLLOWING = 4;

// Identifiers run from 1 to count. With the fixed seed and the draws made in the same order, a
// larger map starts with the same trackables as a smaller one, so the followed ones are alike for
// 10, 100 and 1000.
TrackableValuesMap trackableMap(std::size_t count) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-100.0f, 100.0f);
    TrackableValuesMap map = ptz_bench::emptyTrackableMap();
    for (std::size_t i = 1; i <= count; ++i) {
        const float x = place(random), y = place(random);
        ptz_bench::addTrackable(map, i,
                                core::StateValues(x, y, 0, 1, 0, 0, 0, 0, 0, x, y, 0, 1, 0.5f, 1.8f, 0, 0, 0, 0, 0));
    }
    return map;
}

void reportAllocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(bench::heapAllocations() - before) /
                                                       static_cast<double>(state.iterations()));
}

void BM_PtzTrackableStateUpdate(benchmark::State& state) {
    const TrackableValuesMap update = trackableMap(static_cast<std::size_t>(state.range(0)));
    ptz_bench::BenchControlHost host;
    ptz_camera::ProcessorControl logic(host);
    host.logic = &logic;
    std::size_t published = 0;
    // Gives the publishing step a subscriber that does next to nothing: it adds up map sizes. The
    // counter is declared first because the callback refers to it.
    const auto connection =
        logic.connectTrackackableCamera([&](const CameraTrackableValuesMap& map) { published += map.size(); });
    // This first update fills the state table, so trackables 1 to 4 are known before cameras are
    // assigned to them.
    logic.publishTrackableCamera(logic.trackableStateUpdate(update));
    for (std::size_t i = 0; i < FOLLOWING; ++i) {
        // The returned pointer stays valid because the host's camera map owns the driver. The
        // cameras stand at x = 0 and y = 0, 1, 2 and 3.
        logic.assignCamera(i + 1, host.addCamera("10.0.0." + std::to_string(i + 1), 0.0f, static_cast<float>(i)));
    }
    logic.publishTrackableCamera(logic.trackableStateUpdate(update));  // warm-up
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        logic.publishTrackableCamera(logic.trackableStateUpdate(update));
    }
    reportAllocations(state, before);
    benchmark::DoNotOptimize(published);
    // The host counts tasks from its construction, so the warm-up pass with cameras is in the sum,
    // and the 1 added to the iterations accounts for it. With 4 tasks a pass and 99 iterations
    // that is 400 / 100 = 4.
    state.counters["tasks/iter"] =
        benchmark::Counter(static_cast<double>(host.tasks) / static_cast<double>(state.iterations() + 1));
}
BENCHMARK(BM_PtzTrackableStateUpdate)->Arg(10)->Arg(100)->Arg(1000);

void BM_PlainCopyIntoCameraColumnType(benchmark::State& state) {
    const TrackableValuesMap update = trackableMap(static_cast<std::size_t>(state.range(0)));
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        // Building and destroying the copy are both timed. Reading its size keeps the compiler
        // from dropping it.
        const CameraTrackableValuesMap copy(update.getMeta(), CameraTrackableValuesMap::value_type(update.getValue()));
        benchmark::DoNotOptimize(copy.size());
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_PlainCopyIntoCameraColumnType)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
