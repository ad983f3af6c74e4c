#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <HeapCounter.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <data_recorder/LogFileReader.h>
#include <data_recorder/LogFileWriter.h>

using namespace varnello::data_recorder;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t T0 = 1'700'000'000'000'000'000ULL;

fs::path scratch() {
    static const fs::path folder = [] {
        const fs::path path = fs::temp_directory_path() / ("varnello_recording_bench_" + std::to_string(getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// Sensor-like contents: a compressible header and noisy samples.
std::vector<char> packetBytes(std::size_t size) {
    std::mt19937 random(42);
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = i % 16 < 4 ? static_cast<char>(i) : static_cast<char>(random() & 0x0F);
    }
    return bytes;
}

std::size_t packetCount(std::size_t size) { return size < 4096 ? 4000 : 200; }

// Args: packet size, compression (0 none, 1 gzip), gzip level.
void BM_Record(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto compression = static_cast<ECompressionType>(state.range(1));
    const int level = static_cast<int>(state.range(2));
    const std::vector<char> bytes = packetBytes(size);
    const std::size_t count = packetCount(size);
    // Every malloc of the process counts, zlib's too: the deflate state a gzip packet sets up is part of its cost.
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = varnello::bench::heapAllocations();
        {
            LogFileWriter writer(scratch().wstring(), L"bench", compression, level, UNSPECIFIED_SENSOR, true);
            writer.setMaxQueueSize(static_cast<unsigned>(count + 1));
            for (std::size_t i = 0; i < count; ++i) {
                writer.log({T0 + i * 1000, bytes});
            }
        }  // joins once everything is on disk
        allocated += varnello::bench::heapAllocations() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["allocs/packet"] = static_cast<double>(allocated) / static_cast<double>(state.iterations() * count);
}

// Reference line: the same bytes written through one buffered file stream.
void BM_PlainBufferedWrite(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<char> bytes = packetBytes(size);
    const std::size_t count = packetCount(size);
    for (auto _ : state) {
        std::ofstream out(scratch() / "plain.bin", std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < count; ++i) {
            out.write(bytes.data(), static_cast<std::streamsize>(size));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

// A recording of about 20 MB of 1,248-byte packets, made once per compression.
const std::wstring& recording(ECompressionType compression) {
    static std::wstring paths[2];
    std::wstring& path = paths[compression];
    if (path.empty()) {
        const fs::path folder = scratch() / (compression == GZIP ? "gzip" : "plain");
        fs::create_directories(folder);
        {
            LogFileWriter writer(folder.wstring(), L"replay", compression, -1, UNSPECIFIED_SENSOR, true);
            writer.setMaxQueueSize(1'000'000);
            const std::vector<char> bytes = packetBytes(1248);
            for (std::size_t i = 0; i < 16'000; ++i) {
                writer.log({T0 + i * 100'000, bytes});
            }
        }
        path = (folder / "replay.y00").wstring();
    }
    return path;
}

void BM_ReplayRead(benchmark::State& state) {
    const auto compression = static_cast<ECompressionType>(state.range(0));
    const std::wstring& path = recording(compression);
    std::size_t bytes = 0;
    std::size_t packets = 0;
    for (auto _ : state) {
        LogFileReader reader(path, 1);
        reader.init(false);
        while (auto packet = reader.pop()) {
            bytes += packet->data().size();
            ++packets;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
}

// Reference line: one pass over the recording file's bytes.
void BM_FilePass(benchmark::State& state) {
    const std::wstring& path = recording(static_cast<ECompressionType>(state.range(0)));
    std::vector<char> buffer(1 << 16);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ifstream in(fs::path(path), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            bytes += static_cast<std::size_t>(in.gcount());
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Args: compression, position in per cent of the recording.
void BM_Seek(benchmark::State& state) {
    const auto compression = static_cast<ECompressionType>(state.range(0));
    LogFileReader reader(recording(compression), 1);
    reader.init(true);
    const std::uint64_t target = T0 + static_cast<std::uint64_t>(state.range(1)) * 16'000 * 100'000 / 100;
    for (auto _ : state) {
        reader.setTime(target);
        benchmark::DoNotOptimize(reader.peekNextTime());
    }
}

// Reference line for the uncompressed seek: open the file and read the bytes up to the position.
void BM_ReadUpTo(benchmark::State& state) {
    const std::wstring& path = recording(UNCOMPRESSED);
    const auto upTo = static_cast<std::size_t>(fs::file_size(fs::path(path)) * state.range(0) / 100);
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        std::ifstream in(fs::path(path), std::ios::binary);
        std::size_t left = upTo;
        while (left > 0 && in.read(buffer.data(), static_cast<std::streamsize>(std::min(left, buffer.size())))) {
            left -= static_cast<std::size_t>(in.gcount());
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

}  // namespace

BENCHMARK(BM_Record)
    ->ArgNames({"size", "gzip", "level"})
    ->Args({1248, 0, -1})
    ->Args({1248, 1, 1})
    ->Args({1248, 1, -1})
    ->Args({65536, 0, -1})
    ->Args({65536, 1, 1})
    ->Args({65536, 1, -1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainBufferedWrite)->ArgName("size")->Arg(1248)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplayRead)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilePass)->ArgName("gzip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seek)->ArgNames({"gzip", "percent"})->ArgsProduct({{0, 1}, {10, 50, 90}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadUpTo)->ArgName("percent")->Arg(10)->Arg(50)->Arg(90)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
    return 0;
}
