// Lookup cost of TransformManager::getTransform on a small frame graph: a LiDAR mounted on a vehicle
// that moves in the world (a time-stamped series), looked up at times between the stored poses.
#include <core/TransformManager.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

using varnello::Pose;
using varnello::TransformManager;

namespace {

constexpr int64_t PERIOD = 10000000;  // 100 Hz vehicle poses, in nanoseconds
constexpr int64_t START = 1700000000000000000LL;
constexpr int POSES = 500;

TransformManager& sharedManager() {
    static std::unique_ptr<TransformManager> manager;
    static std::once_flag once;
    std::call_once(once, [] {
        manager = std::make_unique<TransformManager>();
        Pose mount;
        mount.setPosition(1.2f, 0.0f, 1.8f);
        mount.setOrientationFromExtrinsicYPR(0.05f, 0.02f, 0.0f);
        manager->setTransform(L"lidar", L"vehicle", mount, 0);
        for (int i = 0; i < POSES; ++i) {
            Pose vehicle;
            vehicle.setPosition(0.1f * i, 0.02f * i, 0.0f);
            vehicle.setOrientationFromExtrinsicYPR(0.001f * i, 0.0f, 0.0f);
            manager->setTransform(L"vehicle", L"world", vehicle, START + i * PERIOD);
        }
    });
    return *manager;
}

void BM_GetTransform(benchmark::State& state, TransformManager::InterpolationMethod method) {
    TransformManager& manager = sharedManager();
    Pose out;
    int64_t offset = state.thread_index() * 7 * PERIOD / 3;
    for (auto _ : state) {
        offset = (offset + PERIOD / 3) % ((POSES - 1) * PERIOD);
        benchmark::DoNotOptimize(manager.getTransform(L"lidar", L"world", START + offset, method, out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(BM_GetTransform, Interpolated, TransformManager::Interpolated)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_GetTransform, MostRecent, TransformManager::MostRecent)->Threads(1)->Threads(4)->UseRealTime();
