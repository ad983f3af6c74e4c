// The LiDAR recording slot per packet beside RawDataRecorder::log of the same bytes, for 8 and 32
// sensors and packets of 1 KiB, 64 KiB and 1 MiB. Each iteration hands one packet of every sensor
// in turn. Like the manager, the slot line checks the name of the sensor's table entry first. The
// recorder is set up and not recording with no buffer time: each packet is queued and dropped
// again, so the lines measure the caller's cost without disk writes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <data_recorder/RawDataRecorder.h>
#include <varnello_client/PacketHeader.h>

#include <HeapCounter.h>

#include "RecordingSlot.h"

namespace {

using varnello::data_recorder::RawDataRecorder;
using varnello::sensor_manager::RecordingSlot;

struct RecordingSetUp {
    explicit RecordingSetUp(std::size_t sensors, std::size_t packetSize)
        : folder(std::filesystem::temp_directory_path() / "varnello_recording_slot_bench"),
          recorder(std::make_shared<RawDataRecorder>(varnello::data_recorder::UNCOMPRESSED, -1, folder.wstring(), false,
                                                     RawDataRecorder::CONTINUOUS)),
          infos(sensors) {
        recorder->setBufferTime(std::chrono::nanoseconds(0));
        const auto header = varnello::client::PacketHeader::make(static_cast<std::uint32_t>(packetSize), 0);
        std::vector<std::uint8_t> bytes(header.bytes.begin(), header.bytes.end());
        bytes.resize(packetSize, 0x5A);
        packet = std::make_shared<const std::vector<std::uint8_t>>(bytes);
        copy.assign(bytes.begin(), bytes.end());
        for (std::size_t i = 0; i < sensors; ++i) {
            infos[i].name = L"Lidar" + std::to_wstring(i);
        }
    }
    std::filesystem::path folder;
    std::shared_ptr<RawDataRecorder> recorder;
    std::vector<varnello::LidarInfo> infos;
    varnello::client::Packet packet;
    std::vector<char> copy;
};

void countPackets(benchmark::State& state, std::size_t sensors, std::size_t before) {
    const auto packets = static_cast<double>(state.iterations() * sensors);
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
    state.counters["allocs/packet"] = static_cast<double>(varnello::bench::heapAllocations() - before) / packets;
}

void BM_RecorderLog(benchmark::State& state) {
    const auto sensors = static_cast<std::size_t>(state.range(0));
    RecordingSetUp setUp(sensors, static_cast<std::size_t>(state.range(1)));
    for (const varnello::LidarInfo& info : setUp.infos) {
        setUp.recorder->log(info.name, setUp.copy, RawDataRecorder::getTimestamp());  // the writers exist
    }
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        for (const varnello::LidarInfo& info : setUp.infos) {
            benchmark::DoNotOptimize(setUp.recorder->log(info.name, setUp.copy, RawDataRecorder::getTimestamp()));
        }
    }
    countPackets(state, sensors, before);
}

void BM_RecordingSlot(benchmark::State& state) {
    const auto sensors = static_cast<std::size_t>(state.range(0));
    RecordingSetUp setUp(sensors, static_cast<std::size_t>(state.range(1)));
    std::vector<std::unique_ptr<RecordingSlot>> slots;
    std::vector<std::wstring> names;
    for (const varnello::LidarInfo& info : setUp.infos) {
        const std::wstring name = info.name;
        names.push_back(name);
        slots.push_back(std::make_unique<RecordingSlot>(
            Logger(), "bench",
            [recorder = setUp.recorder, name](const char* data, std::size_t size) {
                return recorder->log(name, data, size, RawDataRecorder::getTimestamp());
            },
            [] {}));
    }
    for (std::size_t i = 0; i < sensors; ++i) {
        (*slots[i])(setUp.infos[i], setUp.packet);  // types known, writers exist
    }
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        for (std::size_t i = 0; i < sensors; ++i) {
            if (setUp.infos[i].name == names[i]) {
                (*slots[i])(setUp.infos[i], setUp.packet);
            }
        }
    }
    countPackets(state, sensors, before);
}

void sensorsAndSizes(benchmark::internal::Benchmark* bench) {
    for (const long sensors : {8L, 32L}) {
        for (const long size : {1024L, 65536L, 1048576L}) {
            bench->Args({sensors, size});
        }
    }
}

}  // namespace

BENCHMARK(BM_RecorderLog)->Apply(sensorsAndSizes);
BENCHMARK(BM_RecordingSlot)->Apply(sensorsAndSizes);
