/*
 * Measures time and heap allocations per cloud for two background filters and a point
 * classification filter, next to plain reference loops that bound the same work. Synthetic scenes
 * are built before timing, and the benchmarks that run over them draw them in rotation with rising
 * time stamps. A filter under test takes each cloud through its slot and hands the result to a
 * connected callback that adds up the points. The allocation count is read after set-up and any
 * warm-up, right before the timed loop, and a shared helper turns the difference into a per-cloud
 * figure after it. The registrations at the end choose the cloud shapes, and their argument order
 * must match the indexes the benchmarks read.
 */
#include <HeapCounter.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <background_filter/RadialBackgroundFilter.h>
#include <background_filter/RadialProbabilisticBackgroundFilter.h>
#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace {

using PolarCloud = BackgroundFilter::PolarCloud;
using ClassifiedCloud = BackgroundFilter::ClassifiedCloud;
using Polar = BackgroundFilter::Polar;
using Cart = BackgroundFilter::Cart;
using Intensity = BackgroundFilter::Intensity;
using Bin = BackgroundFilter::Bin;
using PC = pellin::PointClassification;

// Step between the time stamps of successive frames.
constexpr std::uint64_t TENTH = 100000000;

// A room seen by a rotating LiDAR: walls 4 to 9 m away, a person-sized object moving along, one
// return in ten missing.
PolarCloud sceneCloud(std::size_t rows, std::size_t columns, std::uint64_t frame) {
    ytl::SoA<Cart, Polar, Intensity> layout;
    layout.reserve(rows * columns);
    for (std::size_t r = 0; r < rows; ++r) {
        // Falls from 0.05 in row 0 towards -0.25, which is not reached: with 8 rows the last one
        // has 0.05 - 0.3 * 7 / 8 = -0.2125.
        const float elevation = 0.05f - 0.3f * static_cast<float>(r) / static_cast<float>(rows);
        for (std::size_t c = 0; c < columns; ++c) {
            // The half step aims at the middle of a column, so no angle falls on the seam at -pi
            // or pi.
            const double theta = -M_PI + (static_cast<double>(c) + 0.5) * 2 * M_PI / static_cast<double>(columns);
            float range = static_cast<float>(6.5 + 2.5 * std::sin(3 * theta));
            // The object covers a fiftieth of the columns and moves 7 columns down per frame,
            // wrapping round. With 5000 columns, frame 0 has it in 0 to 99 and frame 1 in 4993 to
            // 4999 and 0 to 92.
            if ((c + frame * 7) % columns < columns / 50) {
                range = 2.0f;
            }
            // Comes after the object, so its returns can go missing too. 17 and 10 share no
            // factor, so ten neighbouring columns of a row hold exactly one gap, and the frame
            // number shifts the pattern.
            if ((r * 31 + c * 17 + frame) % 10 == 0) {
                range = std::numeric_limits<float>::quiet_NaN();
            }
            const float x = range * std::cos(static_cast<float>(theta));
            const float y = range * std::sin(static_cast<float>(theta));
            // A missing return has NaN in x, y, z and range but keeps its finite angles. Points
            // are stored row by row, the order BM_FarthestRangeReference relies on when it indexes
            // r * columns + c.
            layout.push_back(Cart(x, y, range * elevation), Polar(range, static_cast<float>(theta), elevation),
                             Intensity(40.0f + static_cast<float>(c % 13)));
        }
    }
    return PolarCloud(BackgroundFilter::Meta(ytl::Dim<2, 0>(columns, rows), ytl::SensorID("bench"),
                                             ytl::Sequence(frame), ytl::TimeStamp(frame * TENTH)),
                      layout);
}

std::shared_ptr<SettingsManager> settings(bool useNan, std::uint32_t every) {
    auto s = std::make_shared<SettingsManager>();
    s->set("BackgroundFilter.useNanAsUnobstructed", useNan);
    s->set("BackgroundFilter.consecutiveNanCountNeeded", 0u);
    s->set("BackgroundFilter.updateEveryNthFrame", every);
    return s;
}

void quiet() { LoggingManager::getInstance().setDefaultLogLevel(LogLevel::error); }

// Four scenes built up front, which keeps the trigonometry of sceneCloud out of the timed loops.
// The copy made by at() does fall inside them, so its cost is part of those results.
struct Clouds {
    Clouds(std::size_t rows, std::size_t columns) {
        for (std::uint64_t f = 0; f < 4; ++f) {
            clouds.push_back(sceneCloud(rows, columns, f));
        }
    }
    // The k-th cloud with the time stamp of frame k.
    PolarCloud at(std::uint64_t k) const {
        // Scenes repeat while time goes on: k = 5 gives scene 1 with the stamp 6 * TENTH.
        PolarCloud cloud = clouds[k % clouds.size()];
        // The cast must be to a reference, so that the assignment changes the stamp inside the
        // copy and not a temporary.
        static_cast<ytl::TimeStamp&>(cloud) = ytl::TimeStamp((k + 1) * TENTH);
        return cloud;
    }
    std::vector<PolarCloud> clouds;
};

// Call it after the timed loop, when the iteration count is final. The count passed in must be
// read just before that loop, or set-up allocations are spread over the iterations.
void report(benchmark::State& state, std::size_t points, std::uint64_t allocationsBefore) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
    state.counters["allocs/cloud"] =
        static_cast<double>(bench::heapAllocations() - allocationsBefore) / static_cast<double>(state.iterations());
}

// The probabilistic filter with those settings on clouds of rows × columns, past its warm-up.
void runProbabilistic(benchmark::State& state, std::size_t rows, std::size_t columns,
                      const std::shared_ptr<SettingsManager>& store) {
    quiet();
    RadialProbabilisticBackgroundFilter filter;
    filter.loadSettings(store);
    std::size_t received = 0;
    filter.connectClassified([&received](ClassifiedCloud cloud) { received += cloud.size(); });
    const Clouds clouds(rows, columns);
    std::uint64_t k = 0;
    // Twelve clouds show each of the four scenes three times. k carries on into the timed loop, so
    // the stamps keep rising without a jump back.
    for (; k < 12; ++k) {  // past the warm-up
        filter.slot(clouds.at(k));
    }
    const std::uint64_t before = bench::heapAllocations();
    for (auto _ : state) {
        filter.slot(clouds.at(k++));
    }
    report(state, rows * columns, before);
    state.counters["model_MB"] = static_cast<double>(filter.model().memoryBytes()) / 1e6;
    benchmark::DoNotOptimize(received);
}

// rows, columns, useNanAsUnobstructed, updateEveryNthFrame
void BM_Probabilistic(benchmark::State& state) {
    // The indexes follow the order in which probabilisticShapes passes its arguments; a non-zero
    // third one means true.
    runProbabilistic(state, static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)),
                     settings(state.range(2) != 0, static_cast<std::uint32_t>(state.range(3))));
}

// The sample recording's model for a scanner of that many columns: 10 angular bins for every 9
// columns, 90 distance bins of 1 m; missing returns are no free space, every cloud updates.
std::shared_ptr<SettingsManager> sampleSettings(std::size_t columns) {
    auto s = settings(false, 1);
    // Adding 8 before dividing by 9 rounds up: 5000 columns give 50008 / 9 = 5556 bins, 2048 give
    // 2276.
    s->set("BackgroundFilter.numAngularBins", static_cast<std::uint32_t>((columns * 10 + 8) / 9));
    s->set("BackgroundFilter.distanceBinLength", 1.0);
    s->set("BackgroundFilter.maxBinDistance", 90.0);
    return s;
}

// rows, columns; the sample's settings
void BM_ProbabilisticSampleModel(benchmark::State& state) {
    const std::size_t columns = static_cast<std::size_t>(state.range(1));
    runProbabilistic(state, static_cast<std::size_t>(state.range(0)), columns, sampleSettings(columns));
}

// Reference: one read-and-write pass over a Bin array of the sample model's size.
void BM_SampleModelPass(benchmark::State& state) {
    const std::size_t rows = static_cast<std::size_t>(state.range(0));
    const std::size_t columns = static_cast<std::size_t>(state.range(1));
    // Repeats the bin formula of sampleSettings times its 90 distance bins and must change with
    // it. For 8 rows and 5000 columns that is 8 * 5556 * 90 = 4000320 bins.
    std::vector<Bin> bins(rows * ((columns * 10 + 8) / 9) * 90);
    const std::uint64_t before = bench::heapAllocations();
    for (auto _ : state) {
        for (Bin& bin : bins) {
            bin.backgroundProbability += 1e-6f;
        }
        benchmark::ClobberMemory();
    }
    // Counts the points of a cloud, not the bins visited, so the item rate compares directly with
    // the filter's at the same shape.
    report(state, rows * columns, before);
}

// Reference: one read-and-write pass over a Bin array of the model's size.
void BM_BinArrayPass(benchmark::State& state) {
    const std::size_t rows = static_cast<std::size_t>(state.range(0));
    // The size depends on the rows alone; the column argument enters just the item count in the
    // report.
    std::vector<Bin> bins(rows * 5000 * 10);
    const std::uint64_t before = bench::heapAllocations();
    for (auto _ : state) {
        for (Bin& bin : bins) {
            bin.backgroundProbability += 1e-6f;
        }
        benchmark::ClobberMemory();
    }
    report(state, static_cast<std::size_t>(state.range(0) * state.range(1)), before);
}

// Reference: a plain per-ray farthest-range filter over the same cloud, written for this bench.
void BM_FarthestRangeReference(benchmark::State& state) {
    const std::size_t rows = static_cast<std::size_t>(state.range(0));
    const std::size_t columns = static_cast<std::size_t>(state.range(1));
    const std::size_t bins = 5000;
    // Starting at zero makes the first valid return in a bin background, whatever its range, as
    // any range from 0 up passes the test against 0 - 1. There is no warm-up, so this learning is
    // timed.
    std::vector<float> farthest(rows * bins, 0.0f);
    std::vector<PC> labels(rows * columns);
    const Clouds clouds(rows, columns);
    const double width = 2 * M_PI / bins;
    std::uint64_t k = 0;
    const std::uint64_t before = bench::heapAllocations();
    for (auto _ : state) {
        const PolarCloud cloud = clouds.at(k++);
        const Polar* points = cloud.getSlice<Polar>().cbegin();
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < columns; ++c) {
                const Polar& p = points[r * columns + c];
                PC& label = labels[r * columns + c];
                label = PC::foreground();
                // Written as a negation so that NaN, for which every comparison is false, is
                // skipped along with negative ranges. Such points stay foreground and leave the
                // model alone.
                if (!(p.range >= 0.0f)) {
                    continue;
                }
                std::size_t b = static_cast<std::size_t>((p.horizontalAngle + M_PI) / width);
                // An angle of pi rounded to float lies slightly above M_PI and would give bin
                // 5000, one past the row's end.
                b = b >= bins ? bins - 1 : b;
                float& far = farthest[r * bins + b];
                // One metre of tolerance: once a bin has seen 6.5, a range of 5.5 is background
                // and leaves 6.5 in place, while 2.0 is foreground. The stored range can grow but
                // not shrink.
                if (p.range >= far - 1.0f) {
                    label = PC::background();
                    far = std::max(far, p.range);
                }
            }
        }
        benchmark::DoNotOptimize(labels.data());
    }
    report(state, rows * columns, before);
}

void BM_Radial(benchmark::State& state) {
    quiet();
    const std::size_t rows = static_cast<std::size_t>(state.range(0));
    const std::size_t columns = static_cast<std::size_t>(state.range(1));
    RadialBackgroundFilter filter;
    std::size_t received = 0;
    filter.connectClassified([&received](ClassifiedCloud cloud) { received += cloud.size(); });
    const Clouds clouds(rows, columns);
    std::uint64_t k = 0;
    // The first cloud goes through untimed, so what the filter sets up on it stays out of the
    // figures.
    filter.slot(clouds.at(k++));
    const std::uint64_t before = bench::heapAllocations();
    for (auto _ : state) {
        filter.slot(clouds.at(k++));
    }
    report(state, rows * columns, before);
    benchmark::DoNotOptimize(received);
}

ClassifiedCloud classifiedCloud(std::size_t rows, std::size_t columns) {
    const PolarCloud cloud = sceneCloud(rows, columns, 0);
    ytl::Slice<PC> classes;
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        // Points 0, 3, 6 and so on are background, the rest foreground. The slice needs one class
        // per point, in the cloud's order.
        classes.push_back(i % 3 == 0 ? PC::background() : PC::foreground());
    }
    return ClassifiedCloud(std::move(classes), cloud);
}

void BM_PointClassificationFilter(benchmark::State& state) {
    const std::size_t rows = static_cast<std::size_t>(state.range(0));
    const std::size_t columns = static_cast<std::size_t>(state.range(1));
    modules::PointClassificationFilter<BackgroundFilter::Meta, PC, Cart, Polar, Intensity> filter;
    filter.useOverlap(true);
    filter.keepFiltered(true);
    filter.setFilteredClassification(PC::foreground());
    std::size_t received = 0;
    filter.connect([&received](ClassifiedCloud cloud) { received += cloud.size(); });
    // Built once and passed again in each iteration, so no cloud copy by the benchmark itself is
    // timed here, unlike in the benchmarks that call at().
    const ClassifiedCloud input = classifiedCloud(rows, columns);
    const std::uint64_t before = bench::heapAllocations();
    for (auto _ : state) {
        filter.slot(input);
    }
    report(state, rows * columns, before);
    // The same bytes per point as in BM_MemcpySameBytes, which makes the two byte rates
    // comparable; change both together.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns *
                                                      (sizeof(PC) + sizeof(Cart) + sizeof(Polar) + sizeof(Intensity))));
    benchmark::DoNotOptimize(received);
}

// Reference: memcpy of the same columns into fresh buffers.
void BM_MemcpySameBytes(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0) * state.range(1));
    const std::size_t bytes = n * (sizeof(PC) + sizeof(Cart) + sizeof(Polar) + sizeof(Intensity));
    std::vector<char> source(bytes, 1);
    const std::uint64_t before = bench::heapAllocations();
    for (auto _ : state) {
        // A plain new char[] leaves the buffer uninitialised, whereas std::make_unique would zero
        // it and add a second write pass. Allocating and freeing are part of the measured time.
        std::unique_ptr<char[]> target(new char[bytes]);
        std::memcpy(target.get(), source.data(), bytes);
        benchmark::DoNotOptimize(target.get());
    }
    report(state, n, before);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void shapes(benchmark::internal::Benchmark* b) {
    // The first element names the pair type; the braces after it take theirs from that.
    for (const auto& shape : {std::pair<int, int>{8, 5000}, {32, 2048}, {128, 2048}}) {
        b->Args({shape.first, shape.second});
    }
    b->Unit(benchmark::kMicrosecond);
}

// Three shapes, two NaN settings and two update intervals make 12 runs. The names must stay in the
// order of the arguments.
void probabilisticShapes(benchmark::internal::Benchmark* b) {
    for (const auto& shape : {std::pair<int, int>{8, 5000}, {32, 2048}, {128, 2048}}) {
        for (int useNan : {0, 1}) {
            for (int every : {1, 4}) {
                b->Args({shape.first, shape.second, useNan, every});
            }
        }
    }
    b->ArgNames({"rows", "cols", "nan", "every"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Probabilistic)->Apply(probabilisticShapes);
BENCHMARK(BM_BinArrayPass)->Apply(shapes);
// Keep these shapes equal to those of BM_SampleModelPass below, its reference for the same model
// size.
BENCHMARK(BM_ProbabilisticSampleModel)->Args({8, 5000})->Args({32, 2048})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleModelPass)->Args({8, 5000})->Args({32, 2048})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FarthestRangeReference)->Apply(shapes);
// The radial filter models 8 rings: the larger clouds are refused by design.
BENCHMARK(BM_Radial)->Args({8, 5000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointClassificationFilter)->Apply(shapes);
BENCHMARK(BM_MemcpySameBytes)->Apply(shapes);

}  // namespace
}  // namespace varnello
