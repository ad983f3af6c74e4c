// The virtual scanner's cost: one scan of 32 × 1800 rays over the default scene (3 people,
// 2 vehicles, walls, ground), beside one pass that writes the same cloud's points. Eight LiDARs at
// 10 Hz on one core need 80 scans per second, so a scan must stay below 12.5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <sim/Scene.h>
#include <sim/VirtualScanner.h>

#include <HeapCounter.h>

namespace {

void BM_WritePointsOnce(benchmark::State& state) {
    varnello::client::wire::Cloud cloud;
    cloud.points.resize(32 * 1800);
    float value = 0.0F;
    for (auto _ : state) {
        std::fill(cloud.points.begin(), cloud.points.end(), varnello::client::wire::CloudPoint{value, 0, 0, 1});
        value += 1.0F;
        benchmark::DoNotOptimize(cloud.points.data());
        benchmark::ClobberMemory();
    }
    state.counters["scans/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VirtualScan(benchmark::State& state) {
    const varnello::sim::Scene scene;
    const varnello::sim::VirtualScanner scanner(varnello::sim::ScannerSettings{});
    varnello::client::wire::Cloud cloud;
    scanner.scanInto(scene, 0.0, cloud);
    double t = 0.0;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        scanner.scanInto(scene, t, cloud);
        t += 0.1;
        benchmark::DoNotOptimize(cloud.points.data());
    }
    state.counters["scans/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocs/scan"] = static_cast<double>(varnello::bench::heapAllocations() - before) /
                                    static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

}  // namespace

BENCHMARK(BM_WritePointsOnce);
BENCHMARK(BM_VirtualScan);
