#include <thread_pool/ThreadPoolAdaptor.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

namespace {

// Time from handing a job to the pool until a worker starts running it.
void BM_EnqueueToRunLatency(benchmark::State& state) {
    ThreadPoolAdaptor& pool = ThreadPoolAdaptor::instance();
    for (auto _ : state) {
        const auto submitted = std::chrono::steady_clock::now();
        auto started = pool.enqueue([] { return std::chrono::steady_clock::now(); });
        const auto latency = started.get() - submitted;
        state.SetIterationTime(std::chrono::duration<double>(latency).count());
    }
}
BENCHMARK(BM_EnqueueToRunLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Whole round trip of a job: enqueue, run, and the result back on the caller's thread.
void BM_EnqueueRoundTrip(benchmark::State& state) {
    ThreadPoolAdaptor& pool = ThreadPoolAdaptor::instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pool.enqueue([] { return 1; }).get());
    }
}
BENCHMARK(BM_EnqueueRoundTrip)->Unit(benchmark::kMicrosecond);

// A burst of jobs queued at once and then collected, per job.
void BM_EnqueueBurst(benchmark::State& state) {
    ThreadPoolAdaptor& pool = ThreadPoolAdaptor::instance();
    const auto burst = static_cast<std::size_t>(state.range(0));
    std::vector<std::future<int>> futures;
    futures.reserve(burst);
    for (auto _ : state) {
        futures.clear();
        for (std::size_t i = 0; i < burst; ++i) {
            futures.push_back(pool.enqueue([] { return 1; }));
        }
        for (auto& future : futures) {
            benchmark::DoNotOptimize(future.get());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * burst));
}
BENCHMARK(BM_EnqueueBurst)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
