// The download's archive step on a 256 MiB recording folder (DataBufferZip, one 1 MiB buffer per
// step, as GetFile drives it) beside minizip deflating the same files at level 4 in one loop of
// 1 MiB reads: the step-by-step archive may cost at most 1.1x the plain loop.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>

#include "HeapCounter.h"
#include "RunFiles.h"
#include "streaming/DataBufferZip.h"

namespace {

namespace fs = std::filesystem;
using varnello::pellin::grpc_server::streaming::DataBufferZip;

// Must stay a whole multiple of the 1 MiB block in recording(), whose write loop adds whole blocks
// and would overshoot any other size; 64 blocks make one file.
constexpr std::size_t FILE_SIZE = 64u << 20;
constexpr int FILES = 4;

/// A recording folder of four 64 MiB files of point-like data (compressible, not trivially).
const std::vector<std::string>& recording() {
    // Built on the first call and then shared, so both benchmarks read the same files. Each calls
    // this before its timed loop, which keeps the generation out of the measurement.
    static const std::vector<std::string> files = [] {
        // Static, so that the folder outlives this lambda and is still there for every later read.
        static const varnello::bench::RemovedAtExit removal{varnello::bench::runPath("archive_bench")};
        const fs::path& folder = removal.path;
        fs::create_directories(folder);
        std::vector<std::string> paths;
        // A fixed seed gives the same bytes on every run, which keeps the compression work
        // comparable between runs.
        std::uint32_t state = 12345;
        std::vector<char> block(1 << 20);
        for (int f = 0; f < FILES; ++f) {
            const fs::path path = folder / ("Lidar" + std::to_string(f) + ".y00");
            std::ofstream out(path, std::ios::binary);
            for (std::size_t written = 0; written < FILE_SIZE; written += block.size()) {
                for (std::size_t i = 0; i < block.size(); i += 4) {
                    state = state * 1664525u + 1013904223u;
                    // The value holds for 1024 bytes (256 records of four bytes) and, cut to one
                    // byte, starts over every 256 KiB: i = 5000 gives 4, i = 262144 gives 0 again.
                    block[i] = static_cast<char>(i >> 10);          // slowly changing, like ranges
                    // The top four bits of the 32-bit state, so 0 to 15.
                    block[i + 1] = static_cast<char>(state >> 28);  // a few noisy bits
                    block[i + 2] = 0;
                    block[i + 3] = static_cast<char>(f);
                }
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            paths.push_back(path.string());
        }
        return paths;
    }();
    return files;
}

std::string archivePath() {
    // Both benchmarks and all their iterations write this one path, each pass replacing the
    // archive before it.
    static const varnello::bench::RemovedAtExit archive{varnello::bench::runPath("archive_bench", ".zip")};
    return archive.path.string();
}

void BM_ReferenceMinizipLoop(benchmark::State& state) {
    LoggingManager::getInstance().clearSinks();
    const auto& files = recording();
    std::vector<char> buffer(DataBufferZip::BUFFER_SIZE);
    for (auto _ : state) {
        zipFile zip = zipOpen64(archivePath().c_str(), APPEND_STATUS_CREATE);
        for (const std::string& file : files) {
            zip_fileinfo info{};
            zipOpenNewFileInZip64(zip, fs::path(file).filename().c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, 4, 1);
            std::ifstream in(file, std::ios::binary);
            // A read that hits the end of the file fails but may still have delivered bytes;
            // gcount() keeps that last partial buffer from being lost.
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
                zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(in.gcount()));
            }
            zipCloseFileInZip(zip);
        }
        zipClose(zip, nullptr);
    }
    // Counts uncompressed input, 256 MiB per iteration, so the rate does not depend on how well
    // the data shrinks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FILES * FILE_SIZE);
}

void BM_DataBufferZipSteps(benchmark::State& state) {
    LoggingManager::getInstance().clearSinks();
    const auto& files = recording();
    std::size_t allocations = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        const std::size_t before = varnello::bench::heapAllocations();
        DataBufferZip zip(archivePath());
        for (const std::string& file : files) {
            zip.push_file_path(file);
        }
        // A false return ends the loop without being counted as a step.
        while (!zip.finished() && zip.compress_one_buffer()) {
            ++steps;
        }
        zip.zipFileClose();
        // Taken before zip is destroyed, so the count covers construction, queuing, compression
        // and closing, but not the destructor.
        allocations += varnello::bench::heapAllocations() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FILES * FILE_SIZE);
    state.counters["steps/iter"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
    state.counters["allocs/iter"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_ReferenceMinizipLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DataBufferZipSteps)->Unit(benchmark::kMillisecond)->Iterations(3);
