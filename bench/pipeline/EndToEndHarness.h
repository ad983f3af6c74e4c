#pragma once

// The end-to-end runs of the whole chain: a scene-generator recording of N LiDARs made into a
// temporary folder, the pipeline manager initialised on its settings file and replayed, and what
// comes out observed with its times:
// - each LiDAR frame: when its (last) packet was taken for parsing, when its cloud left the parser,
//   when its foreground cloud entered the tracking chain, when the LiDAR's own tracker emitted its
//   map, and the first output map (out of the published chain's output filter) that covers it;
// - each output map: its stamp, its time, its trackables, and when a loopback client read its line
//   from the NDJSON trackables publisher;
// - the process's CPU time and resident memory (and on request the heap in use), sampled twice a
//   second.
//
// Observation points: the raw data pipeline's replay packet observer, the parser's per-LiDAR cloud
// signal, the front ends' foreground signal, the trackers' map signal and the output filter's two
// signals (its deletion list is emitted just before its map, so it stamps the map's exit before
// the map's other slots run). Each slot takes the collector's mutex once per frame or map.
//
// Threading: an EndToEndRun is driven from one thread (initialize, then run, then the results).
// The slots run on the chain's threads; the client and the sampler on threads of their own, all
// joined by run() before it returns. Failure mode: initialize and run return false and leave the
// reason in error(); every wait is bounded.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pellin_application/orchestration/PipelineManager.h>

namespace varnello::bench::e2e {

using SteadyTime = std::chrono::steady_clock::time_point;

/// What the recording program is asked for; `extraArguments` are handed to it as they stand.
struct RecordingOptions {
    int lidars = 1;
    double seconds = 60.0;
    double rate = 10.0;
    std::vector<std::string> extraArguments;
};

/// A recording made by the sample-recording program into a fresh folder under the system's
/// temporary folder (settings.xml, truth.csv, recording/), removed with the object.
class Recording {
public:
    /// Runs the program; throws std::runtime_error with its command line when it fails.
    explicit Recording(const RecordingOptions& options);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    const RecordingOptions& options() const { return options_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::string settingsFile() const { return (folder_ / "settings.xml").string(); }
    std::string truthFile() const { return (folder_ / "truth.csv").string(); }
    std::string recordingFolder() const { return (folder_ / "recording").string(); }
    /// The LiDAR names of the settings, "LidarA" onwards.
    std::vector<std::string> lidarNames() const;
    /// Frames each LiDAR recorded.
    std::size_t framesPerLidar() const;

private:
    RecordingOptions options_;
    std::filesystem::path folder_;
};

/// One trackable of an output map, plainly.
struct OutputTrackable {
    std::uint64_t id = 0;
    float x = 0, y = 0, z = 0;  ///< its position: the point of the object the tracker follows
    /// The centre of its box (the published centroid): the position less the offset of the point
    /// the tracker follows, which for a vehicle is anchored to a corner of its box.
    float centreX = 0, centreY = 0;
    unsigned long classFlags = 0;  ///< pellin::Classification bits
    bool person = false;
    bool vehicle = false;
    std::uint64_t measured = 0;   ///< the frames it was measured in (its MeasCount)
    std::uint64_t missed = 0;     ///< the stretches of frames it went unmeasured since its count was last reset
    std::size_t points = 0;       ///< the points of its last measurement
    float length = 0, width = 0;  ///< its box, 0 without dimensions
    float heading = 0;            ///< radians, 0 without a heading
};

struct OutputMap {
    std::uint64_t stamp = 0;  ///< ns, the map's time stamp
    SteadyTime out{};         ///< when it left the output filter
    std::vector<OutputTrackable> trackables;
    /// The map as the filter emitted it (kept when RunOptions::keepMaps).
    std::shared_ptr<const pellin::modules::StitchedTrackableMap> map;
};

/// One NDJSON line as the loopback client read it.
struct ClientLine {
    SteadyTime read{};
    std::uint64_t timestampMs = 0;  ///< its "timestamp" field
    std::string text;               ///< kept when RunOptions::keepLines
};

struct FrameRecord {
    std::string lidar;
    std::uint64_t stamp = 0;  ///< ns, the cloud's stamp after the parser
    SteadyTime packetIn{};    ///< its last packet taken for parsing
    /// Its cloud out of the parser, taken after the front end's slot (which only queues it): the
    /// front end may have run the whole chain on its worker by then.
    SteadyTime parsed{};
    /// Its foreground cloud left the front end for the tracking chain (false: dropped before).
    bool foreground = false;
    /// The LiDAR's tracker emitted its map (unset: none for this frame, as while the background
    /// model is learnt, or the chain stopped first).
    SteadyTime tracked{};
    int output = -1;  ///< index of the first output map covering it; -1 none
    /// With a fused group: the newest stamp of the group's merge that took its tracker map (ns; 0:
    /// none took it). An output map covers the frame once its stamp reaches that merge's.
    std::uint64_t merged = 0;
};

/// One map of a LiDAR's own tracker (kept when RunOptions::keepTrackerMaps): its trackables and
/// the identifiers the tracker dropped in the cycle that made it.
struct TrackerMap {
    std::string lidar;
    std::uint64_t stamp = 0;  ///< ns
    std::vector<OutputTrackable> trackables;
    std::vector<std::uint64_t> dropped;
};

/// Samples of the whole process.
struct ResourceSample {
    double wallSeconds = 0;  ///< since the replay started
    double cpuSeconds = 0;   ///< user + system of the process since the replay started
    std::uint64_t rssBytes = 0;
    /// Bytes the allocator has handed out and not had back (its arenas and mapped blocks): what
    /// tells live data that grows from freed memory the arenas keep. 0 unless RunOptions::sampleHeap.
    std::uint64_t heapBytes = 0;
};

struct RunOptions {
    float replayFactor = 1.0f;
    bool client = true;            ///< read the NDJSON trackables publisher
    bool keepMaps = false;         ///< keep each output map whole
    bool keepLines = false;        ///< keep each client line's text
    bool keepTrackerMaps = false;  ///< keep each LiDAR tracker's maps and what it dropped
    /// The chain wired without the manager: the raw data pipeline, the front ends and the
    /// trackable pipeline built from the same settings and connected as the manager connects
    /// them, nothing after the output filter (no publishers, so no client).
    bool withoutManager = false;
    /// Sample the heap in use too (it walks the allocator's arenas: leave it off for CPU figures).
    bool sampleHeap = false;
    /// Added to the recording's length (divided by the factor) as the bound of the replay's wait.
    std::chrono::seconds slack{60};
    /// The replay stepped one frame period at a time instead of played in real time: the player
    /// starts paused, each step hands the next period's packets to the parser one LiDAR's frame at
    /// a time, waiting until that LiDAR's chain has taken it in before the next (so the trackers
    /// never run at once and take their new identifiers, which order the merge's rows, in the same
    /// order every run), and advances the replay clock by the period; once the merge has stored the
    /// trackers' maps the run wakes the loop that paces the output
    /// (the regulator of one LiDAR, the merge loop of a group), waiting until it is back in its
    /// wait. So each output map is made from the same maps every run and two runs give the same
    /// output. The clock's factor is its least, so that no paced loop looks at the clock again by
    /// itself (its recheck lies 100 s of real time off), and the sensors' stamps are left as
    /// recorded: synchronized to a clock that stands still between steps, a stamp would depend on
    /// whether its packet was parsed before or after the step's advance. replayFactor, client and
    /// slack are not used; every wait of a step is bounded by stepTimeout.
    bool stepped = false;
    std::chrono::seconds stepTimeout{30};
};

class EndToEndRun {
public:
    EndToEndRun(const Recording& recording, RunOptions options);
    ~EndToEndRun();
    EndToEndRun(const EndToEndRun&) = delete;
    EndToEndRun& operator=(const EndToEndRun&) = delete;

    /// Writes the recording's settings with the publishers on free loopback ports, then
    /// `PipelineManager::initialize` in replay mode on that file (timed; or, without the manager,
    /// the bare chain's build) and connects the observation slots.
    bool initialize();
    /// Connects the client, starts the replay, waits for the recording's end (bounded), waits for
    /// the last outputs (bounded), stops the manager and the helper threads.
    bool run();

    const std::string& error() const { return error_; }
    std::chrono::nanoseconds initializeTime() const { return initializeTime_; }
    /// The published chain: the only LiDAR's name, else the fused group's.
    const std::string& outputChain() const { return outputChain_; }
    int ndjsonPort() const { return ndjsonPort_; }
    /// The manager; only with it (not RunOptions::withoutManager).
    pellin::modules::PipelineManager& manager() { return *manager_; }

    // ---- results, after run() --------------------------------------------------------------
    const std::vector<FrameRecord>& frames() const { return frames_; }
    const std::vector<OutputMap>& outputs() const { return outputs_; }
    /// In the order the trackers made them; empty unless RunOptions::keepTrackerMaps.
    const std::vector<TrackerMap>& trackerMaps() const { return trackerMaps_; }
    const std::vector<ClientLine>& clientLines() const { return lines_; }
    const std::vector<ResourceSample>& samples() const { return samples_; }
    /// Packets each LiDAR handed to the parser.
    const std::map<std::string, std::uint64_t>& packetsIn() const { return packetsIn_; }
    std::uint64_t peakRssBytes() const { return peakRss_; }
    /// Maps of the LiDARs' trackers whose stamp is no frame's.
    std::uint64_t unmatchedTrackerMaps() const { return unmatchedTracked_; }
    /// Maps the fused group's merge dropped unmerged, by its own count (0 without a group).
    std::uint64_t mergeDroppedMaps() const { return mergeDropped_; }
    /// Clouds the front ends' input queues dropped (a third while the chain was busy), by their own
    /// count, every LiDAR's: among the frames FrameCounts finds lost in the front end.
    std::uint64_t frontEndQueueDroppedClouds() const { return frontEndQueueDropped_; }
    SteadyTime replayStart() const { return replayStart_; }
    SteadyTime replayEnd() const { return replayEnd_; }

    struct Collector;  // the slots' shared state, defined beside the sources
    struct BareChain;  // the chain without the manager, defined beside the sources

private:
    bool initializeWithManager();
    bool runStepped();
    /// After the replay: waits until no tracked frame waits for its output map and nothing has
    /// moved for 300 ms (the client reads the last lines meanwhile), at most 3 s, so that the
    /// last frames are counted by what the chain did to them, not by when the run stopped it.
    void settle();
    /// Stops the chain and the helpers and keeps what the collector saw.
    void collectResults();
    bool initializeWithoutManager();
    bool startChain();
    void stopChain();

    const Recording& recording_;
    RunOptions options_;
    std::string error_;
    std::string settingsPath_;
    int ndjsonPort_ = -1;
    std::string outputChain_;
    std::chrono::nanoseconds initializeTime_{0};
    std::unique_ptr<pellin::modules::PipelineManager> manager_;
    std::unique_ptr<BareChain> bare_;
    std::shared_ptr<Collector> collector_;
    std::vector<FrameRecord> frames_;
    std::vector<OutputMap> outputs_;
    std::vector<TrackerMap> trackerMaps_;
    std::vector<ClientLine> lines_;
    std::vector<ResourceSample> samples_;
    std::map<std::string, std::uint64_t> packetsIn_;
    std::uint64_t peakRss_ = 0;
    std::uint64_t unmatchedTracked_ = 0;
    std::uint64_t mergeDropped_ = 0;
    std::uint64_t frontEndQueueDropped_ = 0;
    SteadyTime replayStart_{};
    SteadyTime replayEnd_{};
};

/// What became of a run's recorded frames, every LiDAR's: sent = learnt + reached + atEnd +
/// dropped, and the dropped ones by the stage that lost them.
struct FrameCounts {
    std::size_t sent = 0;     ///< frames the recording holds
    std::size_t learnt = 0;   ///< a LiDAR's first clouds, on which its background model learns (none out by design)
    std::size_t reached = 0;  ///< frames whose tracker map an output map carried
    std::size_t dropped = 0;  ///< every other frame, the sum of the five below
    std::size_t beforeParser = 0;  ///< dropped by the replay's queue, or the parser made no cloud of it
    std::size_t inFrontEnd = 0;    ///< a cloud past the learning that left the front end for no tracking chain
    std::size_t inTracker = 0;     ///< taken by the tracking chain, no tracker map came of it
    /// Its tracker map was replaced by a newer one of the same LiDAR before an output map took it:
    /// two of one LiDAR's frames covered first by the same output map (the regulator keeps only the
    /// newest map), or a frame no output covered while a later one of its LiDAR reached one (the
    /// fused group's merge dropped it unmerged).
    std::size_t replaced = 0;
    std::size_t uncovered = 0;  ///< its tracker map reached no output map before the run ended
    /// Among a LiDAR's last three frames, after its newest that reached an output map, and none
    /// itself: still in the chain when the manager stopped it at the recording's end (not dropped).
    std::size_t atEnd = 0;
    /// Of inFrontEnd, those before their LiDAR's first foreground cloud, while its background
    /// model learnt: lost at the start of the run (a LiDAR that made no foreground cloud counts
    /// none here).
    std::size_t inFrontEndAtStart = 0;
};

/// The counts of a run on that recording. A LiDAR's learning clouds are those it parsed before its
/// first foreground cloud, at most the background filter's warm-up; a LiDAR none of whose clouds
/// reached the tracking chain learnt nothing, and all its frames are dropped. Among the frames of
/// one LiDAR that the same output map covers, only the newest reached it; a tracked frame that no
/// output map covered is replaced when a later frame of its LiDAR reached one, else uncovered; a
/// LiDAR's last frames after its newest that reached one are in flight at the end (atEnd).
FrameCounts countFrames(const EndToEndRun& run, const Recording& recording);
/// The same over the frames the parser made of a recording of framesPerLidar frames per LiDAR.
FrameCounts countFrames(const std::vector<FrameRecord>& frames, const std::vector<std::string>& lidarNames,
                        std::size_t framesPerLidar);
/// Why no frame reached an output map, for an error message: the first stage that lost them all
/// (a cloud larger than the sensor pipeline admits named as such); empty when some frame did.
std::string noOutputCause(const FrameCounts& counts, std::size_t pointsPerCloud);
/// Percentile p (0..100) of the values, nearest rank; 0 for none.
double percentile(std::vector<double> values, double p);
/// A port that was free a moment ago on 127.0.0.1 (bound to 0 and released).
int freeLoopbackPort();
/// Process CPU time (user + system), seconds.
double processCpuSeconds();
/// Resident set size now, bytes.
std::uint64_t residentBytes();
/// Bytes in use on the C library's heap now (every arena and mapped block).
std::uint64_t heapBytesInUse();

}  // namespace varnello::bench::e2e
