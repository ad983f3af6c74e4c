#include <ytl/Async.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

using varnello::ytl::Async;

// Latency from a push until the worker has delivered the element to its one slot: each iteration
// pushes one element and waits for its delivery, so the queue never holds more than one.
void BM_AsyncPushToDeliver(benchmark::State& state) {
    Async<std::uint64_t> stage(2);
    std::mutex mutex;
    std::condition_variable delivered;
    std::uint64_t last = 0;
    stage.connect([&](std::uint64_t value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = value;
        }
        delivered.notify_one();
    });
    std::uint64_t next = 0;
    for (auto _ : state) {
        stage(++next);
        std::unique_lock<std::mutex> lock(mutex);
        delivered.wait(lock, [&] { return last == next; });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AsyncPushToDeliver)->UseRealTime();

}  // namespace
