#pragma once

// The end-to-end run's collector: what the chain's slots record of every frame and output map,
// and which output map covered each frame. Only the harness and its test include it.
//
// Threading: every slot takes the mutex once (packetIn only touches its source's thread-local
// record and counter); the slots may run in any order the chain's threads give them, a frame's
// tracker map before its parser's record included. Failure mode: none; an unknown stamp is kept
// aside until its record comes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/fusion_publishing/MergeHold.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <ytl/ScopedConnection.h>

#include "EndToEndHarness.h"

namespace varnello::bench::e2e {

std::vector<OutputTrackable> plainTrackables(const pellin::modules::StitchedTrackableMap& map);

using pellin::modules::ManagedTrackablePipeline;
using pellin::modules::StaticCloudPipeline;
using pellin::modules::StitchedTrackableMap;

struct EndToEndRun::Collector {
    struct Source {
        SteadyTime lastPacketIn{};  // written and read on the source's parsing thread only
        std::atomic<std::uint64_t> packets{0};
    };

    Collector(bool keep, bool keepTracker) : keepMaps(keep), keepTrackerMaps(keepTracker) {}

    // Whether the output map covers the frame: with a fused group, once the merge that took the
    // frame's map is in it; alone, every frame tracked before the map left and not newer than it
    // (the regulator held it before the tick that made this map; a frame stored while that very
    // cycle ran is counted with it, an error of at most one cycle's duration for such a frame).
    bool covers(const OutputMap& out, const FrameRecord& frame) const {
        if (fused) {
            return frame.merged != 0 && frame.merged <= out.stamp;
        }
        return frame.tracked <= out.out && frame.stamp <= out.stamp;
    }

    // A frame's record by LiDAR and stamp; -1 when unknown. Under the mutex.
    long find(const std::string& lidar, std::uint64_t stamp) const {
        const auto it = index.find({lidar, stamp});
        return it == index.end() ? -1 : static_cast<long>(it->second);
    }

    // A frame just tracked: covered by the first output already sent that covers it, else left
    // pending for the next. A fused group's merge may take the frame's map, and its output leave,
    // before the tracker's other slots (this collector's among them) have run. Under the mutex.
    void coverOrWait(std::size_t i) {
        FrameRecord& frame = frames[i];
        const auto covering = std::find_if(outputs.begin(), outputs.end(),
                                           [this, &frame](const OutputMap& out) { return covers(out, frame); });
        if (covering == outputs.end()) {
            pending.push_back(i);
        } else {
            frame.output = static_cast<int>(covering - outputs.begin());
        }
    }

    void packetIn(const std::string& lidar) {
        Source& source = *sources.at(lidar);
        source.lastPacketIn = std::chrono::steady_clock::now();
        ++source.packets;
    }

    void parsed(const std::string& lidar, std::uint64_t stamp) {
        const SteadyTime now = std::chrono::steady_clock::now();
        const SteadyTime in = sources.at(lidar)->lastPacketIn;
        const std::lock_guard<std::mutex> lock(mutex);
        FrameRecord frame;
        frame.lidar = lidar;
        frame.stamp = stamp;
        frame.packetIn = in;
        frame.parsed = now;
        frame.foreground = earlyForeground.erase({lidar, stamp}) > 0;
        if (const auto it = early.find({lidar, stamp}); it != early.end()) {
            frame.foreground = true;
            frame.tracked = it->second;
            early.erase(it);
            if (const auto it = earlyMerged.find({lidar, stamp}); it != earlyMerged.end()) {
                frame.merged = it->second;
                earlyMerged.erase(it);
            }
        }
        index[{lidar, stamp}] = frames.size();
        frames.push_back(frame);
        if (frame.tracked != SteadyTime{}) {
            coverOrWait(frames.size() - 1);
        }
        ++parsedClouds[lidar];
    }

    // The front end's raw cloud, the last thing it emits for a cloud, after the whole chain of it.
    void frontEndDone(const std::string& lidar) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++doneClouds[lidar];
        }
        progressed.notify_all();
    }

    // After the tracking chain's own slot, which runs the LiDAR's chain before it returns.
    void foreground(const std::string& lidar, std::uint64_t stamp) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (const long i = find(lidar, stamp); i >= 0) {
            frames[static_cast<std::size_t>(i)].foreground = true;
        } else {
            earlyForeground.insert({lidar, stamp});
        }
    }

    // The tracker's filter drops trackables while it makes the map it emits next.
    void dropped(const std::string& lidar, const std::vector<pellin::TrackableID>& ids) {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::uint64_t>& drops = pendingDrops[lidar];
        for (const pellin::TrackableID id : ids) {
            drops.push_back(id.value());
        }
    }

    void tracked(const std::string& lidar, const StitchedTrackableMap& map) {
        const SteadyTime now = std::chrono::steady_clock::now();
        const std::uint64_t stamp = static_cast<const ytl::TimeStamp&>(map).value;
        TrackerMap kept;
        if (keepTrackerMaps) {
            kept = TrackerMap{lidar, stamp, plainTrackables(map), {}};
        }
        const std::lock_guard<std::mutex> lock(mutex);
        lastTracked[lidar] = stamp;
        ++trackedMaps;
        if (keepTrackerMaps) {
            kept.dropped.swap(pendingDrops[lidar]);
            trackerMaps.push_back(std::move(kept));
        }
        if (const long i = find(lidar, stamp); i >= 0) {
            frames[static_cast<std::size_t>(i)].tracked = now;
            coverOrWait(static_cast<std::size_t>(i));
        } else {
            // The front end's worker may run the whole chain before the parser's thread, which
            // pushed the cloud to it, records the frame: the time waits for that record.
            early[{lidar, stamp}] = now;
        }
    }

    // The output chain's thread: the filter's deletion list comes just before its map.
    void filterExit() {
        exit = std::chrono::steady_clock::now();
        exitStamped = true;
    }

    // The merge loop's thread, before the merge's emission: the frames whose maps it took.
    void merged(const ManagedTrackablePipeline::MultiLidarPipelineType::Merged& merge) {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const pellin::modules::TakenMap& taken : merge.taken) {
            if (const long i = find(taken.lidar, taken.stamp); i >= 0) {
                frames[static_cast<std::size_t>(i)].merged = merge.newest;
            } else {
                earlyMerged[{taken.lidar, taken.stamp}] = merge.newest;
            }
        }
    }

    // Every tracked frame not yet covered that this map covers (covers) is covered by it.
    void output(const StitchedTrackableMap& map) {
        const SteadyTime out = exitStamped ? exit : std::chrono::steady_clock::now();
        exitStamped = false;
        OutputMap record;
        record.stamp = static_cast<const ytl::TimeStamp&>(map).value;
        record.out = out;
        record.trackables = plainTrackables(map);
        if (keepMaps) {
            record.map = std::make_shared<const StitchedTrackableMap>(map);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        const int number = static_cast<int>(outputs.size());
        outputs.push_back(std::move(record));
        std::vector<std::size_t> still;
        for (const std::size_t i : pending) {
            FrameRecord& frame = frames[i];
            if (covers(outputs.back(), frame)) {
                frame.output = number;
            } else {
                still.push_back(i);
            }
        }
        pending.swap(still);
    }

    const bool keepMaps;
    const bool keepTrackerMaps;
    bool fused = false;  // fixed before the replay starts
    // The fused group's merge, kept for its count after the manager let go of it at the end.
    std::shared_ptr<ManagedTrackablePipeline::MultiLidarPipelineType> merge;
    // The LiDARs' front ends, kept for their queues' counts the same way; fixed before the replay.
    std::vector<std::shared_ptr<StaticCloudPipeline>> frontEnds;
    std::map<std::string, std::unique_ptr<Source>> sources;  // fixed before the replay starts
    SteadyTime exit{};
    bool exitStamped = false;

    std::mutex mutex;
    std::vector<FrameRecord> frames;
    std::map<std::pair<std::string, std::uint64_t>, std::size_t> index;
    std::vector<std::size_t> pending;
    std::vector<OutputMap> outputs;
    // Seen before parsed() recorded their frame.
    std::map<std::pair<std::string, std::uint64_t>, SteadyTime> early;
    std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> earlyMerged;
    std::set<std::pair<std::string, std::uint64_t>> earlyForeground;
    // Per LiDAR: the clouds the parser made, those the front end is done with, the newest tracker
    // map's stamp; and the tracker maps of all LiDARs. What a stepped run waits on.
    std::map<std::string, std::size_t> parsedClouds;
    std::map<std::string, std::size_t> doneClouds;
    std::map<std::string, std::uint64_t> lastTracked;
    std::size_t trackedMaps = 0;
    std::condition_variable progressed;
    std::vector<TrackerMap> trackerMaps;
    std::map<std::string, std::vector<std::uint64_t>> pendingDrops;

    void markComplete() {
        const std::lock_guard<std::mutex> lock(completeMutex);
        complete = true;
        completeChanged.notify_all();
    }

    std::mutex completeMutex;
    std::condition_variable completeChanged;
    bool complete = false;

    ytl::ScopedConnections connections;
};

}  // namespace varnello::bench::e2e
