#include <HeapCounter.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <background_filter/ProbabilisticBackgroundModel.h>

// The probabilistic model's growth at a LiDAR's first cloud, from the 8 rings it starts with to
// the scanner's, for the sample's model of a 2,048-column scanner (2,276 angular and 90 distance
// bins, 2.5 MB a ring), beside two reference lines of the same bytes: a std::vector of Bins, which
// takes the same fresh memory in 4 KiB pages (what the growth cost before its columns took huge
// pages), and one pass writing Bins into memory already touched (no page faults: the floor).
// Run it pinned; each iteration maps fresh memory, so the figures include the kernel's work.

namespace {

using namespace varnello;
using Bin = ProbabilisticBackgroundModel::Bin;

ProbabilisticFilterSettings sampleSettings() {
    ProbabilisticFilterSettings s;
    s.numAngularBins = (2048 * 10 + 8) / 9;
    s.distanceBinLength = 1.0f;
    s.maxBinDistance = 90.0;
    return s;
}

std::size_t elements(std::size_t rings) { return rings * sampleSettings().numAngularBins * 90; }

// allocations: made by the timed work of every iteration together
void report(benchmark::State& state, std::size_t rings, std::uint64_t allocations) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(allocations) / iterations;
    state.counters["model_MB"] = static_cast<double>(elements(rings) * sizeof(Bin)) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(elements(rings) * sizeof(Bin)));
}

// rings: the model of 8 rings grown to that many (its construction not timed)
void BM_ModelGrowth(benchmark::State& state) {
    const auto rings = static_cast<std::size_t>(state.range(0));
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<ProbabilisticBackgroundModel>(sampleSettings(), 8, nullptr);
        const std::uint64_t before = bench::heapAllocations();
        state.ResumeTiming();
        model->grow(rings);
        benchmark::DoNotOptimize(model->bins().cbegin());
        state.PauseTiming();
        allocations += bench::heapAllocations() - before;
        model.reset();
        state.ResumeTiming();
    }
    report(state, rings, allocations);
}

// Reference: a std::vector of as many Bins, in fresh memory of 4 KiB pages.
void BM_StdVectorOfBins(benchmark::State& state) {
    const auto rings = static_cast<std::size_t>(state.range(0));
    const std::uint64_t before = bench::heapAllocations();
    for (auto _ : state) {
        std::vector<Bin> bins(elements(rings));
        benchmark::DoNotOptimize(bins.data());
    }
    report(state, rings, bench::heapAllocations() - before);
}

// Reference: the same Bins written into memory already touched (the write bandwidth's floor).
void BM_BinsIntoTouchedMemory(benchmark::State& state) {
    const auto rings = static_cast<std::size_t>(state.range(0));
    std::vector<Bin> bins(elements(rings));
    const std::uint64_t before = bench::heapAllocations();
    for (auto _ : state) {
        for (Bin& bin : bins) {
            bin = Bin();
        }
        benchmark::ClobberMemory();
    }
    report(state, rings, bench::heapAllocations() - before);
}

BENCHMARK(BM_ModelGrowth)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdVectorOfBins)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinsIntoTouchedMemory)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
