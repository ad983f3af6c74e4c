// Hot path of logging: what a filtered call costs, and how many lines per second several
// threads get into a rolling log file.

#include <HeapCounter.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <logging_manager/BoostLogSink.h>
#include <logging_manager/Logger.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/Streamer.h>

namespace {

// Reports the allocations made per iteration of the timed loop.
class AllocationsPerIteration {
public:
    // Reads the allocation count as the baseline, so an instance belongs directly before the timed
    // loop, after all setup that must not be charged to it.
    explicit AllocationsPerIteration(benchmark::State& state)
        : state(state), before(varnello::bench::heapAllocations()) {}
    ~AllocationsPerIteration() {
        // The difference is taken before the counters map is touched, because inserting a key
        // there can allocate too. 500 allocations over 1000 iterations are reported as 0.5.
        const double made = static_cast<double>(varnello::bench::heapAllocations() - before);
        state.counters["allocs_per_call"] = benchmark::Counter(made / static_cast<double>(state.iterations()));
    }

private:
    benchmark::State& state;
    std::size_t before;
};

Logger quietLogger() {
    // The manager is a process-wide singleton, so this also drops sinks that an earlier benchmark
    // left there. The logger's threshold is error, which puts the debug calls of the callers below
    // it.
    LoggingManager::getInstance().clearSinks();
    return LoggingManager::getInstance().addLogger("Bench.Quiet", LogLevel::error);
}

void BM_DisabledStream(benchmark::State& state) {
    const Logger logger = quietLogger();
    const std::string name = "sensor-1";
    int frame = 0;
    {
        AllocationsPerIteration counter(state);
        for (auto _ : state) {
            // The operands are evaluated even though the line is filtered, so ++frame runs on each
            // pass and its cost is part of the result.
            logger.debugStream() << "frame " << ++frame << " of " << name << " took " << 1.25 << " ms";
        }
    }
    benchmark::DoNotOptimize(frame);
}
BENCHMARK(BM_DisabledStream);

void BM_DisabledText(benchmark::State& state) {
    const Logger logger = quietLogger();
    // Built outside the counter's scope, so the string's own heap buffer is not counted.
    const std::string text = "a finished line of text that is longer than the small-string buffer";
    {
        AllocationsPerIteration counter(state);
        for (auto _ : state) {
            logger.debug(text);
        }
    }
}
BENCHMARK(BM_DisabledText);

// One streamer with a rolling file sink, shared by every thread of the benchmark.
struct RollingFileTarget {
    RollingFileTarget() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnello-logging-bench-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer; afterwards
        // pattern holds the real folder name.
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        auto sink = std::make_shared<BoostLogSink>();
        sink->setLoggingFileName((folder / "bench.log").string());
        sink->setLoggingChannel("LoggingBench");
        sink->setLoggingFileLogLevel(LogLevel::info);
        sink->setLoggingFileOutput(true);
        sink->addSink();
        streamer.addSink(sink, LogLevel::info);
        LoggingManager::getInstance().clearSinks();
        logger = LoggingManager::getInstance().addLogger("Bench.File", LogLevel::info);
        // The logger is given the address of a member, so this object must stay where it was
        // built. The function-local static in rollingFileTarget() ensures that.
        logger.setStreamer(&streamer, false);
    }
    ~RollingFileTarget() {
        // The error_code overload reports file system errors without throwing, which matters
        // inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    Streamer streamer;
    Logger logger = LoggingManager::getInstance().getLogger("Bench.File");
};

RollingFileTarget& rollingFileTarget() {
    // The first thread to arrive builds the target while the others wait for the initialisation to
    // finish, so the setup runs once and outside the timed loop.
    static RollingFileTarget target;
    return target;
}

void BM_EnabledLinesToRollingFile(benchmark::State& state) {
    const Logger logger = rollingFileTarget().logger;
    int frame = 0;
    for (auto _ : state) {
        logger.infoStream() << "frame " << ++frame << " processed in " << 1.25 << " ms";
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnabledLinesToRollingFile)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
