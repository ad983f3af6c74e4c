#include <ytl/Signal.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using varnello::ytl::Signal;

// Emission of a small payload by reference to 1 or 3 slots (state.range(0)).
void BM_SignalEmitByReference(benchmark::State& state) {
    Signal<const int&> signal;
    long sum = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        signal.connect([&sum](const int& value) { sum += value; });
    }
    int value = 1;
    for (auto _ : state) {
        signal(value);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SignalEmitByReference)->Arg(1)->Arg(3);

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
    for (auto _ : state) {
        Payload sent = payload;
        signal(std::move(sent));
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SignalEmitSharedPointerByValue)->Arg(1)->Arg(3);

}  // namespace
