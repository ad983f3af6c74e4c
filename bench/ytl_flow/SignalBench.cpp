#include <ytl/Signal.h>

#include <HeapCounter.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using varnello::ytl::Signal;

void countAllocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(varnello::bench::heapAllocations() - before) / static_cast<double>(state.iterations()));
}

// Emission of a small payload by reference to 1 or 3 slots (state.range(0)).
void BM_SignalEmitByReference(benchmark::State& state) {
    Signal<const int&> signal;
    long sum = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        signal.connect([&sum](const int& value) { sum += value; });
    }
    int value = 1;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        signal(value);
        benchmark::DoNotOptimize(sum);
    }
    countAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SignalEmitByReference)->Arg(1)->Arg(3);

// Reference: the same calls through a plain list of std::function, without any lock or bookkeeping.
void BM_ReferenceFunctionListByReference(benchmark::State& state) {
    std::vector<std::function<void(const int&)>> slots;
    long sum = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        slots.emplace_back([&sum](const int& value) { sum += value; });
    }
    int value = 1;
    for (auto _ : state) {
        for (const auto& slot : slots) {
            slot(value);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReferenceFunctionListByReference)->Arg(1)->Arg(3);

// Emission of a shared payload by value, the way clouds travel: copies for all but the last slot,
// a move into the last one.
void BM_SignalEmitSharedPointerByValue(benchmark::State& state) {
    using Payload = std::shared_ptr<std::vector<float>>;
    Signal<Payload> signal;
    size_t seen = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        signal.connect([&seen](Payload payload) { seen += payload->size(); });
    }
    const Payload payload = std::make_shared<std::vector<float>>(16);
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        Payload sent = payload;
        signal(std::move(sent));
        benchmark::DoNotOptimize(seen);
    }
    countAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SignalEmitSharedPointerByValue)->Arg(1)->Arg(3);

// Reference: the same hand-over through a plain list, copying for all but the last and moving into it.
void BM_ReferenceFunctionListSharedPointerByValue(benchmark::State& state) {
    using Payload = std::shared_ptr<std::vector<float>>;
    std::vector<std::function<void(Payload)>> slots;
    size_t seen = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        slots.emplace_back([&seen](Payload payload) { seen += payload->size(); });
    }
    const Payload payload = std::make_shared<std::vector<float>>(16);
    for (auto _ : state) {
        Payload sent = payload;
        for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
            slots[i](sent);
        }
        slots.back()(std::move(sent));
        benchmark::DoNotOptimize(seen);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReferenceFunctionListSharedPointerByValue)->Arg(1)->Arg(3);

}  // namespace
