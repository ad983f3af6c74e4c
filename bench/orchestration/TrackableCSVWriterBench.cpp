// The trackable CSV writer at 200 trackables a map next to std::ofstream writing the same text
// (formatted beforehand) with a flush per line.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <pellin_application/orchestration/TrackableCSVWriter.h>

#include "BenchMaps.h"

namespace {

using namespace varnello;
namespace fs = std::filesystem;

constexpr std::size_t TRACKABLES = 200;

fs::path csvPath(const char* name) {
    return fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()) + ".csv");
}

void BM_CsvWriter(benchmark::State& state) {
    const fs::path path = csvPath("varnello_csv_bench");
    std::uint64_t time = 1'000'000'000ULL;
    auto map = orchestration_bench::benchMap(TRACKABLES, time);
    {
        pellin::modules::TrackableCSVWriter writer(path.string());
        for (auto _ : state) {
            // A newer map each time (only the header's time changes; the rows stay).
            state.PauseTiming();
            static_cast<ytl::TimeStamp&>(map).value = ++time;
            state.ResumeTiming();
            writer.slot<ytl::Cart<float, frames::World>>(map);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TRACKABLES));
    fs::remove(path);
}

void BM_CsvOfstreamReference(benchmark::State& state) {
    const fs::path path = csvPath("varnello_csv_bench_reference");
    // The lines the writer makes for one map, formatted once.
    const fs::path sample = csvPath("varnello_csv_bench_sample");
    {
        pellin::modules::TrackableCSVWriter writer(sample.string());
        writer.slot<ytl::Cart<float, frames::World>>(orchestration_bench::benchMap(TRACKABLES, 2));
    }
    std::vector<std::string> lines;
    {
        std::ifstream in(sample);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            lines.push_back(line + "\n");
        }
    }
    fs::remove(sample);
    {
        std::ofstream out(path, std::ios::out | std::ios::trunc);
        for (auto _ : state) {
            for (const std::string& line : lines) {
                out << line;
                out.flush();
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TRACKABLES));
    fs::remove(path);
}

BENCHMARK(BM_CsvWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CsvOfstreamReference)->Unit(benchmark::kMicrosecond);

}  // namespace
