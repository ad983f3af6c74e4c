// The sensor application replaying two sensors at a replay factor, beside the bare player pacing
// the same recording into counting slots (the reference: the same pacing with no queue and no
// parser). Per factor: whether a replay queue dropped a packet (drop_free 1 or 0), the packets and
// clouds per second, the wall time against the reference's, and allocations per packet. The
// highest factor with drop_free 1 is the one the application sustains.
//
// Two recordings, written once by the project's recorder: "frames", 150 frames a sensor of our
// encoding at 10 Hz (32 beams x 1800 columns, one packet a frame), and "udp", 20 turns a sensor of
// UDP HD packets at 10 Hz (150 packets a turn) through the driver plug-in.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <HeapCounter.h>
#include <clock/SimulationClock.h>
#include <data_recorder/RawDataPlayer.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <sensor_pipeline/Application.h>
#include <sensor_pipeline/SensorInterface.h>

#include "ApplicationFixture.h"

namespace {

using namespace varnello;
using namespace varnello::sensor_manager;
namespace fs = std::filesystem;

struct Recording {
    fs::path folder;
    std::string settings;
    std::size_t packets = 0;
    std::size_t clouds = 0;  // that reach the interface's LiDAR slots in one replay
};

const testing::ScratchFolder& scratch() {
    static const testing::ScratchFolder folder("bench");
    return folder;
}

const Recording& frames() {
    static const Recording recording = [] {
        Recording r;
        r.folder = scratch().path() / "frames";
        sim::SimSensorSettings sensor = testing::smallScanner(10.0);
        sensor.scanner.elevations.clear();  // 32 beams
        sensor.scanner.columns = 1800;
        {
            testing::RecordingWriter writer(r.folder);
            const std::vector<sim::TimedFrame> a = sim::makeFrames(sensor, 150, testing::RECORDING_START_NS);
            const std::vector<sim::TimedFrame> b =
                sim::makeFrames(sensor, 150, testing::RECORDING_START_NS + 50'000'000);
            for (const char* name : {"alpha", "beta"}) {
                writer.setType(name);
            }
            for (std::size_t i = 0; i < a.size(); ++i) {
                writer.log("alpha", a[i].frame, a[i].timestampNs);
                writer.log("beta", b[i].frame, b[i].timestampNs);
            }
        }
        r.packets = 300;
        r.clouds = 300;
        r.settings = scratch().file("frames.xml", "<Settings><Sensors><Lidar><name>alpha</name></Lidar>"
                                                  "<Lidar><name>beta</name></Lidar></Sensors></Settings>");
        return r;
    }();
    return recording;
}

const Recording& udp() {
    static const Recording recording = [] {
        Recording r;
        r.folder = scratch().path() / "udp";
        r.packets = testing::writeUdpHdRecording(r.folder, {"alpha", "beta"}, 20);
        r.settings = scratch().file(
            "udp.xml",
            "<Settings><Sensors><Lidar><name>alpha</name><driver>UDP_HD</driver><ip>192.0.2.1</ip></Lidar>"
            "<Lidar><name>beta</name><driver>UDP_HD</driver><ip>192.0.2.2</ip></Lidar></Sensors></Settings>");
        return r;
    }();
    return recording;
}

void report(benchmark::State& state, const Recording& recording, double seconds, std::size_t allocations) {
    const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["packets/s"] = static_cast<double>(recording.packets) * runs / seconds;
    state.counters["allocs/packet"] =
        static_cast<double>(allocations) / (static_cast<double>(recording.packets) * runs);
}

void BM_ApplicationReplay(benchmark::State& state, const Recording& (*make)()) {
    const Recording& recording = make();
    const double factor = static_cast<double>(state.range(0)) / 4.0;
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::warn);
    std::size_t drops = 0;
    std::atomic<std::size_t> clouds{0};
    double seconds = 0.0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        Application application;
        testing::CommandLine line{"--settings",     recording.settings,     "--replay-path", recording.folder.string(),
                                  "--replay-speed", std::to_string(factor), "--ll",          "warn"};
        if (!application.configure(line.argc(), line.argv())) {
            state.SkipWithError("configure failed");
            return;
        }
        ScopedLogCapture log;
        SensorInterface interface;
        for (const char* name : {"alpha", "beta"}) {
            interface.setLidarSlot(name, [&clouds](SensorInterface::Cloud) { ++clouds; });
        }
        application.connect(interface);
        std::atomic<bool> complete{false};
        const ytl::ScopedConnection done = application.connectComplete([&complete] { complete = true; });
        const std::size_t cloudsBefore = clouds.load();
        const std::size_t before = bench::heapAllocations();
        const auto begun = std::chrono::steady_clock::now();
        application.start();
        testing::eventually([&complete] { return complete.load(); }, std::chrono::seconds(120));
        // The last packets may still wait in the queues when the player is done.
        const std::size_t expected = cloudsBefore + recording.clouds;
        testing::eventually([&] { return clouds.load() >= expected; }, std::chrono::seconds(30));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        allocations += bench::heapAllocations() - before;
        application.stop();
        drops += log.count("is full: dropped");
    }
    state.counters["drop_free"] = drops == 0 ? 1.0 : 0.0;
    state.counters["clouds"] = static_cast<double>(clouds.load()) /
                               static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    report(state, recording, seconds, allocations);
}

// The same recording at the same factor through the bare player into counting slots.
void BM_PlayerOnly(benchmark::State& state, const Recording& (*make)()) {
    const Recording& recording = make();
    const double factor = static_cast<double>(state.range(0)) / 4.0;
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::warn);
    double seconds = 0.0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        auto clock = std::make_shared<SimulationClock>();
        data_recorder::RawDataPlayer player(clock);
        player.setReplayFactor(factor);
        player.loadYrecs(recording.folder.string(), false);
        std::atomic<std::size_t> packets{0};
        std::vector<ytl::ScopedConnection> connections;
        for (const wchar_t* name : {L"alpha", L"beta"}) {
            connections.emplace_back(player.sourceSignals[name].connect(
                [&packets](const std::shared_ptr<std::vector<char>>& buffer) { packets += buffer ? 1 : 0; }));
        }
        const std::size_t before = bench::heapAllocations();
        const auto begun = std::chrono::steady_clock::now();
        player.replay(false);
        player.waitForReplay();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        allocations += bench::heapAllocations() - before;
        player.stop();
        benchmark::DoNotOptimize(packets.load());
    }
    report(state, recording, seconds, allocations);
}

// Factors in quarters: 1 is a quarter of the recorded speed, 512 the player's maximum of 128.
BENCHMARK_CAPTURE(BM_PlayerOnly, frames, frames)->RangeMultiplier(2)->Range(16, 512)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ApplicationReplay, frames, frames)
    ->RangeMultiplier(2)
    ->Range(16, 512)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlayerOnly, udp, udp)->RangeMultiplier(2)->Range(1, 512)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ApplicationReplay, udp, udp)->RangeMultiplier(2)->Range(1, 512)->Iterations(1)->UseRealTime();

}  // namespace
