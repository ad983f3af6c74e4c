// The end-to-end benchmark: N = 1, 2, 4, 8 simulated LiDARs at 10 Hz (one LiDAR alone, from two on
// one fused group), recorded by the scene generator at start, replayed at factor 1 through the
// whole chain from `PipelineManager::initialize` to the bytes a loopback client reads from the
// NDJSON trackables publisher. Beside each run, on the same recording and in the same process:
// the floor (packets only parsed, each cloud's columns copied once), the stages' own work (the
// same clouds through parser, background filter, transform, clustering, association and tracker
// on one thread) and the whole chain's own work (the player's reading and every stage the chain
// runs, with its settings, the group's merge included, on one thread), all in CPU time of their
// thread.
//
//     end_to_end_bench [--seconds 60] [--lidars 1,2,4,8 (each 1 to 16)] [--init-repeats 3] [--bare 1] [--rss-every 0]
//                      [--factor 1] [--paced 1] [--beams 16] [--columns 900]
//
// --beams and --columns give each simulated LiDAR's scanner (the sample's: 16 beams, 900 columns a
// turn, 14,400 points a frame).
// --factor F replays at F times real time (below 1 for a run under an instruction profiler, whose
// chain would otherwise fall behind the recording and drop clouds); the steady state and the frame
// rate of the CPU figures follow it. --paced 0 leaves out the whole chain's own work at the replay's
// pace (each packet fed on one thread at its recorded time, as the player hands it on): the same
// work with the same idle gaps between frames, which takes as long as the replay.
// --bare 0 leaves the run without the manager out; --rss-every S samples the heap in use too and
// prints, per run, the resident set and the heap at every S seconds of the replay (a leak grows the
// heap, arenas that keep freed memory only the resident set).
//
// The length may also come from VARNELLO_E2E_SECONDS. Run it pinned (taskset) and say to which
// cores. Per run, printed as tables:
// - latency per frame from its last packet taken for parsing to the output map covering it out of
//   the output filter (median, p99), split into processing (to the LiDAR's own tracker map) and
//   the wait for a regulator or merge tick with the fused chain after it; on to the client's read
//   of that map's line; what publishing adds (client read - filter out, median over maps);
// - CPU per LiDAR (process CPU from 10 s on, per LiDAR, in ms per frame) beside the whole chain's,
//   the stages' and the floor's CPU per cloud; RSS at 10 s and its growth to the end, the process's peak RSS so far
//   (earlier runs included); the frames sent, learnt (a LiDAR's background model's first clouds),
//   reaching an output map, in flight at the end (a LiDAR's last frames, which the chain held when
//   the manager stopped it at the recording's end) and dropped (every other, whichever stage lost
//   it: before or in the parser, in the front end, in the tracking chain, replaced by a newer map
//   of the same LiDAR or dropped unmerged by the fused group's merge, or taken by none), which add
//   up, and beside them the fused group's merge's own count of the maps it dropped unmerged
//   (merge.drop) and the front ends' input queues' own count of the clouds they dropped, a third
//   coming while the chain was busy (fe.queue): of the frames lost in the front end, those its
//   queue dropped; the rest failed in its chain or left for no tracking chain (a drop among a
//   LiDAR's last frames counts as in flight at the end instead), and of the frames lost in the
//   front end those lost at the start, before their LiDAR's first foreground cloud (fe.start);
// - unless --paced 0, the same CPU per LiDAR frame beside the whole chain's own work at the
//   replay's pace, and how much the pace alone costs that work (paced / back to back);
// - the initialise time (the seek latency) as the median of fresh builds on the recording;
// - the same chain wired without the manager (raw data pipeline, front ends, trackable pipeline,
//   nothing after the output filter) on the same recording: its median latency and CPU, and what
//   the manager adds to the median processing latency (packet to the LiDAR's tracker map; the
//   tick wait after it depends on where in the period a run's regulator or merge loop started,
//   which differs from run to run).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <core/BrokenPipe.h>
#include <core/Pose.h>
#include <sensor_manager/SensorPipelineK7Settings.h>
#include <core/TransformManager.h>
#include <settings_manager/Utf8.h>

#include "EndToEndHarness.h"
#include "EndToEndReferences.h"

namespace {

using namespace varnello::bench::e2e;

struct Options {
    double seconds = 60;
    std::vector<int> lidars{1, 2, 4, 8};
    int initRepeats = 3;
    bool bare = true;     // also run the chain without the manager
    double rssEvery = 0;  // > 0: print the RSS and heap series at this step, seconds
    double factor = 1;    // the replay's speed
    bool paced = true;    // also measure the whole chain's own work at the replay's pace
    std::string beams;    // the scanner's, as the recording program takes them; empty: its default
    std::string columns;
};

// The most LiDARs a run takes, as many as the sample recording places.
constexpr int MAX_LIDARS = 16;

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The figures of one end-to-end run.
struct RunFigures {
    int lidars = 0;
    std::size_t frames = 0;
    std::size_t covered = 0;
    double latencyMedian = 0, latencyP99 = 0;
    double processingMedian = 0, processingP99 = 0;
    double tickWaitMedian = 0, tickWaitP99 = 0;
    double toClientMedian = 0, toClientP99 = 0;
    double publishMedian = 0;
    std::size_t outputs = 0;
    std::size_t linesMatched = 0;
    double cpuMsPerLidarFrame = 0;
    double peakRssMb = 0, steadyRssMb = 0, rssGrowthMb = 0, rssGrowthLateMb = 0;
    FrameCounts counts;
    std::uint64_t mergeDropped = 0;  // the fused group's merge's own count of maps dropped unmerged
    std::uint64_t queueDropped = 0;  // the front ends' input queues' own count of clouds dropped
    double initializeMs = 0;
    double floorMs = 0, stagesMs = 0;  // CPU per cloud, mean over the LiDARs
    double chainMs = 0;                // the whole chain's own work, CPU per cloud over all LiDARs
    double pacedMs = 0;                // the same at the replay's pace; 0 when left out
    // The same chain wired without the manager, on the same recording.
    double bareLatencyMedian = 0, bareProcessingMedian = 0, bareCpuMsPerLidarFrame = 0;
    std::vector<ResourceSample> samples;  // of the run with the manager
};

// Points of each frame of the scanner the options ask for (the recording program's default:
// 16 beams by 900 columns).
std::size_t pointsPerCloud(const Options& options) {
    const long beams = options.beams.empty() ? 16 : std::atol(options.beams.c_str());
    const long columns = options.columns.empty() ? 900 : std::atol(options.columns.c_str());
    return beams > 0 && columns > 0 ? static_cast<std::size_t>(beams) * static_cast<std::size_t>(columns) : 0;
}

Options parse(int argc, char** argv) {
    Options options;
    if (const char* env = std::getenv("VARNELLO_E2E_SECONDS")) {
        options.seconds = std::atof(env);
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--seconds") {
            options.seconds = std::atof(value.c_str());
        } else if (key == "--bare") {
            options.bare = value != "0" && value != "off";
        } else if (key == "--paced") {
            options.paced = value != "0" && value != "off";
        } else if (key == "--factor") {
            options.factor = std::atof(value.c_str());
        } else if (key == "--rss-every") {
            options.rssEvery = std::atof(value.c_str());
        } else if (key == "--init-repeats") {
            options.initRepeats = std::max(1, std::atoi(value.c_str()));
        } else if (key == "--beams") {
            options.beams = value;
        } else if (key == "--columns") {
            options.columns = value;
        } else if (key == "--lidars") {
            options.lidars.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');) {
                options.lidars.push_back(std::atoi(item.c_str()));
            }
        } else {
            throw std::runtime_error("unknown option " + key);
        }
    }
    if (!(options.factor >= 0.001 && options.factor <= 100)) {
        throw std::runtime_error("the replay factor must be in [0.001, 100]");
    }
    if (!(options.seconds > 0 && options.seconds <= 600)) {
        throw std::runtime_error("the length must be in (0, 600] seconds");
    }
    for (const int n : options.lidars) {
        if (n < 1 || n > MAX_LIDARS) {
            throw std::runtime_error("LiDAR counts are 1 to " + std::to_string(MAX_LIDARS));
        }
    }
    const std::size_t points = pointsPerCloud(options);
    if (points > static_cast<std::size_t>(varnello::modules::SensorPipelineK7Settings::MAXIMUM_CLOUD_SIZE)) {
        throw std::runtime_error("clouds of " + std::to_string(points) +
                                 " points: the sensor pipeline refuses every cloud above " +
                                 std::to_string(varnello::modules::SensorPipelineK7Settings::MAXIMUM_CLOUD_SIZE) +
                                 " points, so no frame would reach an output map");
    }
    return options;
}

// The moment from which the steady state counts: 10 s in, or a third of a shorter run.
double steadyFrom(double seconds) { return std::min(10.0, seconds / 3.0); }

void latencyFigures(const EndToEndRun& run, RunFigures& f) {
    std::map<std::uint64_t, SteadyTime> lineByMs;
    for (const ClientLine& line : run.clientLines()) {
        lineByMs.emplace(line.timestampMs, line.read);
    }
    std::vector<double> latency, processing, wait, toClient, publish;
    for (const OutputMap& out : run.outputs()) {
        if (const auto it = lineByMs.find(out.stamp / 1'000'000); it != lineByMs.end()) {
            publish.push_back(ms(it->second - out.out));
            ++f.linesMatched;
        }
    }
    for (const FrameRecord& frame : run.frames()) {
        if (frame.output < 0) {
            continue;
        }
        const OutputMap& out = run.outputs()[static_cast<std::size_t>(frame.output)];
        latency.push_back(ms(out.out - frame.packetIn));
        processing.push_back(ms(frame.tracked - frame.packetIn));
        wait.push_back(ms(out.out - frame.tracked));
        if (const auto it = lineByMs.find(out.stamp / 1'000'000); it != lineByMs.end()) {
            toClient.push_back(ms(it->second - frame.packetIn));
        }
    }
    f.outputs = run.outputs().size();
    f.frames = run.frames().size();
    f.covered = latency.size();
    f.latencyMedian = percentile(latency, 50);
    f.latencyP99 = percentile(latency, 99);
    f.processingMedian = percentile(processing, 50);
    f.processingP99 = percentile(processing, 99);
    f.tickWaitMedian = percentile(wait, 50);
    f.tickWaitP99 = percentile(wait, 99);
    f.toClientMedian = percentile(toClient, 50);
    f.toClientP99 = percentile(toClient, 99);
    f.publishMedian = percentile(publish, 50);
}

void resourceFigures(const EndToEndRun& run, const Recording& recording, float factor, RunFigures& f) {
    const std::vector<ResourceSample>& samples = run.samples();
    const double from = steadyFrom(recording.options().seconds) / factor;
    const double until = std::chrono::duration<double>(run.replayEnd() - run.replayStart()).count();
    const ResourceSample* first = nullptr;
    const ResourceSample* middle = nullptr;
    const ResourceSample* last = nullptr;
    for (const ResourceSample& s : samples) {
        if (s.wallSeconds >= from && first == nullptr) {
            first = &s;
        }
        if (s.wallSeconds >= (from + until) / 2 && middle == nullptr) {
            middle = &s;
        }
        if (s.wallSeconds <= until) {
            last = &s;
        }
    }
    if (middle != nullptr && last != nullptr) {
        f.rssGrowthLateMb = (static_cast<double>(last->rssBytes) - static_cast<double>(middle->rssBytes)) / 1048576.0;
    }
    if (first != nullptr && last != nullptr && last->wallSeconds > first->wallSeconds) {
        const double cores = (last->cpuSeconds - first->cpuSeconds) / (last->wallSeconds - first->wallSeconds);
        f.cpuMsPerLidarFrame = cores / f.lidars * 1e3 / (recording.options().rate * factor);
        f.steadyRssMb = static_cast<double>(first->rssBytes) / 1048576.0;
        f.rssGrowthMb = (static_cast<double>(last->rssBytes) - static_cast<double>(first->rssBytes)) / 1048576.0;
    }
    f.peakRssMb = static_cast<double>(run.peakRssBytes()) / 1048576.0;
    f.counts = countFrames(run, recording);
    f.mergeDropped = run.mergeDroppedMaps();
    f.queueDropped = run.frontEndQueueDroppedClouds();
}

void referenceFigures(EndToEndRun& run, const Recording& recording, const Options& options, RunFigures& f) {
    const auto skip = static_cast<std::size_t>(steadyFrom(recording.options().seconds) * recording.options().rate);
    double floor = 0;
    double stages = 0;
    const std::vector<std::string> lidars = recording.lidarNames();
    for (const std::string& lidar : lidars) {
        varnello::Pose pose;
        if (run.manager().getTransformManager().getTransform(varnello::fromUtf8(lidar), L"world", pose) != 0) {
            throw std::runtime_error("no transform of " + lidar);
        }
        floor += measureFloor(recording, lidar, skip).cpuMsPerCloud();
        stages += measureStages(recording, lidar, pose, skip).cpuMsPerCloud();
    }
    f.floorMs = floor / static_cast<double>(lidars.size());
    f.stagesMs = stages / static_cast<double>(lidars.size());
    std::map<std::string, varnello::Pose> poses;
    for (const std::string& lidar : lidars) {
        run.manager().getTransformManager().getTransform(varnello::fromUtf8(lidar), L"world", poses[lidar]);
    }
    std::optional<std::pair<std::string, varnello::Pose>> group;
    if (lidars.size() > 1) {
        group.emplace(run.outputChain(), varnello::Pose());
        if (run.manager().getTransformManager().getTransform(varnello::fromUtf8(group->first), L"world",
                                                             group->second) != 0) {
            throw std::runtime_error("no transform of " + group->first);
        }
    }
    f.chainMs = measureChain(recording, poses, group, skip).cpuMsPerCloud();
    if (options.paced) {
        f.pacedMs = measureChain(recording, poses, group, skip, options.factor).cpuMsPerCloud();
    }
}

double medianInitializeMs(const Recording& recording, int repeats) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        EndToEndRun run(recording, RunOptions{});
        if (!run.initialize()) {
            throw std::runtime_error(run.error());
        }
        times.push_back(ms(run.initializeTime()));
    }
    return percentile(times, 50);
}

RunFigures measure(int lidars, const Options& options) {
    RunFigures f;
    f.lidars = lidars;
    std::vector<std::string> scanner;
    for (const auto& [key, value] : {std::pair{"--beams", options.beams}, std::pair{"--columns", options.columns}}) {
        if (!value.empty()) {
            scanner.insert(scanner.end(), {key, value});
        }
    }
    const Recording recording({lidars, options.seconds, 10.0, scanner});
    f.initializeMs = medianInitializeMs(recording, options.initRepeats);
    RunOptions runOptions;
    runOptions.replayFactor = static_cast<float>(options.factor);
    runOptions.sampleHeap = options.rssEvery > 0;
    EndToEndRun run(recording, runOptions);
    if (!run.initialize()) {
        throw std::runtime_error(run.error());
    }
    referenceFigures(run, recording, options, f);
    if (!run.run()) {
        throw std::runtime_error(run.error());
    }
    latencyFigures(run, f);
    resourceFigures(run, recording, runOptions.replayFactor, f);
    if (const std::string cause = noOutputCause(f.counts, pointsPerCloud(options)); !cause.empty()) {
        throw std::runtime_error(std::to_string(lidars) + " LiDAR(s): " + cause);
    }
    f.samples = run.samples();
    if (!options.bare) {
        return f;
    }

    RunOptions bareOptions;
    bareOptions.withoutManager = true;
    bareOptions.replayFactor = runOptions.replayFactor;
    EndToEndRun bare(recording, bareOptions);
    if (!bare.initialize() || !bare.run()) {
        throw std::runtime_error("without the manager: " + bare.error());
    }
    RunFigures b = f;
    latencyFigures(bare, b);
    resourceFigures(bare, recording, bareOptions.replayFactor, b);
    f.bareLatencyMedian = b.latencyMedian;
    f.bareProcessingMedian = b.processingMedian;
    f.bareCpuMsPerLidarFrame = b.cpuMsPerLidarFrame;
    return f;
}

void print(const std::vector<RunFigures>& runs, const Options& options) {
    std::printf("\nEnd to end, %.0f s per run at 10 Hz, replay factor %g (ms; medians / p99 over frames)\n",
                options.seconds, options.factor);
    std::printf("%3s %7s %7s | %8s %8s | %8s %8s | %8s %8s | %8s %8s | %8s | %8s %8s %8s\n", "N", "frames", "covered",
                "lat.med", "lat.p99", "proc.med", "proc.p99", "wait.med", "wait.p99", "cli.med", "cli.p99", "publish",
                "bare.med", "bare.prc", "mgr.adds");
    for (const RunFigures& f : runs) {
        std::printf(
            "%3d %7zu %7zu | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f | %8.3f | %8.2f %8.2f %8.2f\n",
            f.lidars, f.frames, f.covered, f.latencyMedian, f.latencyP99, f.processingMedian, f.processingP99,
            f.tickWaitMedian, f.tickWaitP99, f.toClientMedian, f.toClientP99, f.publishMedian, f.bareLatencyMedian,
            f.bareProcessingMedian, f.processingMedian - f.bareProcessingMedian);
    }
    std::printf("\nOutput maps and the client's lines matched to them\n%3s %8s %8s\n", "N", "maps", "lines");
    for (const RunFigures& f : runs) {
        std::printf("%3d %8zu %8zu\n", f.lidars, f.outputs, f.linesMatched);
    }
    std::printf("\nCPU per LiDAR frame (ms) beside the references on the same recording; memory; drops\n");
    std::printf("%3s | %9s %9s %9s %9s %9s | %9s %9s %9s %9s %8s | %9s %9s %9s %9s | %7s | %8s\n", "N", "e2e.cpu",
                "bare.cpu", "chain", "stages", "floor", "e2e/chn", "bare/chn", "e2e/stg", "e2e/floor", "vs.N=1",
                "rss.10s", "rss.grow", "2nd.half", "rss.peak", "dropped", "init.ms");
    const double base = runs.empty() ? 0 : runs.front().cpuMsPerLidarFrame;
    for (const RunFigures& f : runs) {
        std::printf(
            "%3d | %9.3f %9.3f %9.3f %9.3f %9.3f | %9.2f %9.2f %9.2f %9.1f %8.2f | %8.1fM %8.1fM %8.1fM %8.1fM | "
            "%7zu | %8.1f\n",
            f.lidars, f.cpuMsPerLidarFrame, f.bareCpuMsPerLidarFrame, f.chainMs, f.stagesMs, f.floorMs,
            f.cpuMsPerLidarFrame / f.chainMs, f.bareCpuMsPerLidarFrame / f.chainMs, f.cpuMsPerLidarFrame / f.stagesMs,
            f.cpuMsPerLidarFrame / f.floorMs, base > 0 ? f.cpuMsPerLidarFrame / base : 0.0, f.steadyRssMb,
            f.rssGrowthMb, f.rssGrowthLateMb, f.peakRssMb, f.counts.dropped, f.initializeMs);
    }
    std::printf("\nFrames: sent = learnt + reaching an output map + in flight at the end + dropped; the dropped by "
                "where they went\n");
    std::printf("%3s | %7s %7s %7s %7s %7s | %7s %7s %7s %8s %7s | %10s %8s %8s\n", "N", "sent", "learnt", "reached",
                "at.end", "dropped", "parser", "frontend", "tracker", "replaced", "no.map", "merge.drop", "fe.queue",
                "fe.start");
    for (const RunFigures& f : runs) {
        const FrameCounts& c = f.counts;
        std::printf("%3d | %7zu %7zu %7zu %7zu %7zu | %7zu %7zu %7zu %8zu %7zu | %10llu %8llu %8zu\n", f.lidars, c.sent,
                    c.learnt, c.reached, c.atEnd, c.dropped, c.beforeParser, c.inFrontEnd, c.inTracker, c.replaced,
                    c.uncovered, static_cast<unsigned long long>(f.mergeDropped),
                    static_cast<unsigned long long>(f.queueDropped), c.inFrontEndAtStart);
    }
    if (!options.paced) {
        return;
    }
    std::printf("\nCPU per LiDAR frame (ms) beside the whole chain's own work at the replay's pace\n");
    std::printf("%3s | %9s %9s %9s %9s | %9s %9s %9s\n", "N", "e2e.cpu", "bare.cpu", "chain", "paced", "e2e/pcd",
                "bare/pcd", "pcd/chn");
    for (const RunFigures& f : runs) {
        std::printf("%3d | %9.3f %9.3f %9.3f %9.3f | %9.2f %9.2f %9.2f\n", f.lidars, f.cpuMsPerLidarFrame,
                    f.bareCpuMsPerLidarFrame, f.chainMs, f.pacedMs, f.cpuMsPerLidarFrame / f.pacedMs,
                    f.bareCpuMsPerLidarFrame / f.pacedMs, f.pacedMs / f.chainMs);
    }
}

void printResourceSeries(const std::vector<RunFigures>& runs, double every) {
    for (const RunFigures& f : runs) {
        std::printf("\nN = %d: resident set and heap in use (MB) every %.0f s\n%8s %9s %9s %9s\n", f.lidars, every,
                    "t.s", "rss", "heap", "cpu.s");
        double next = 0;
        for (const ResourceSample& s : f.samples) {
            if (s.wallSeconds + 1e-9 >= next) {
                std::printf("%8.1f %9.1f %9.1f %9.2f\n", s.wallSeconds, static_cast<double>(s.rssBytes) / 1048576.0,
                            static_cast<double>(s.heapBytes) / 1048576.0, s.cpuSeconds);
                next += every;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the loopback client that closes its end fails a write of the publisher,
    // never the measurement.
    varnello::ignoreBrokenPipe();
    try {
        const Options options = parse(argc, argv);
        std::vector<RunFigures> runs;
        for (const int lidars : options.lidars) {
            std::cerr << "end to end: " << lidars << " LiDAR(s), " << options.seconds << " s\n";
            runs.push_back(measure(lidars, options));
        }
        print(runs, options);
        if (options.rssEvery > 0) {
            printResourceSeries(runs, options.rssEvery);
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "end_to_end_bench: " << e.what() << "\n";
        return 1;
    }
}
