#pragma once

// The references of the end-to-end runs, measured on the same recording on one thread, in CPU
// time of that thread (so that a loaded machine lengthens them no more than it must):
// - the floor: each recorded packet parsed by the sensor parser and its cloud's columns copied
//   once;
// - the stages' own work: each packet through the parser, then the LiDAR's background filter,
//   world transform and foreground filter, the cluster pipeline, the association module and the
//   tracker, each stage called by the one before it on the calling thread, without the chain's
//   queues, worker threads or ticks (the association and tracker with their default settings);
// - the whole chain's own work: every LiDAR's packets read and inflated in the player's order,
//   parsed, then every stage the replayed chain runs, each with the chain's settings (background
//   filter, transform, weather alert, zones, both classification filters, cluster pipeline,
//   tracker pipeline, output filter; from two LiDARs on the group's merge once a period of
//   stamps, its synchronizer, filter, combined cloud, cluster and tracker pipelines and output
//   filter), on the calling thread without the chain's queues, worker threads or ticks.
//
// Threading: one call at a time per recording. Failure mode: std::runtime_error for a recording
// or settings that cannot be read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <core/Pose.h>

#include "EndToEndHarness.h"

namespace varnello {
class SettingsManager;
namespace data_recorder {
class LogFileReader;
}
}  // namespace varnello

namespace varnello::bench::e2e {

struct ReferenceFigures {
    std::size_t clouds = 0;       ///< clouds out of the parser while timed
    std::size_t trackerMaps = 0;  ///< maps the tracker (or the whole chain's output filter) emitted
    double cpuSeconds = 0;        ///< of the measuring thread, over all clouds
    double cpuMsPerCloud() const { return clouds == 0 ? 0 : 1e3 * cpuSeconds / static_cast<double>(clouds); }
};

/// One LiDAR's recorded packets, read and inflated one at a time in their order (so that no
/// reference holds a whole recording in memory). Throws std::runtime_error for a LiDAR without
/// packets.
class RecordedPackets {
public:
    RecordedPackets(const Recording& recording, const std::string& lidar);
    ~RecordedPackets();
    RecordedPackets(RecordedPackets&&) noexcept;
    RecordedPackets& operator=(RecordedPackets&&) noexcept;

    const std::string& lidar() const { return lidar_; }
    bool more() const;
    /// The recorded time of the next packet; only while more().
    std::uint64_t nextTime() const;
    /// The next packet's bytes; null at the end.
    std::shared_ptr<const std::vector<std::uint8_t>> next();

private:
    std::string lidar_;
    std::unique_ptr<data_recorder::LogFileReader> reader_;
};

/// The floor of one LiDAR of the recording; the first `skip` packets are fed untimed.
ReferenceFigures measureFloor(const Recording& recording, const std::string& lidar, std::size_t skip);
/// The stages' own work for one LiDAR, at its pose in the world; the first `skip` packets (the
/// background model's learning) are fed untimed.
ReferenceFigures measureStages(const Recording& recording, const std::string& lidar, const Pose& lidarToWorld,
                               std::size_t skip);

/// The whole chain's own work for every LiDAR of the recording, at its pose in the world, and for
/// the group (name and pose) when there is one; `skip` frames of each LiDAR go untimed first.
/// `clouds` counts the parsed clouds of all LiDARs, `trackerMaps` the output filter's maps.
/// `factor` 0 feeds the packets back to back; above 0 each packet waits for its recorded time, as
/// the player at that replay factor hands it on: the same work at the replay's pace, whose idle
/// gaps between frames leave the caches cold (the CPU time of the sleeps is not counted).
ReferenceFigures measureChain(const Recording& recording, const std::map<std::string, Pose>& lidarToWorld,
                              const std::optional<std::pair<std::string, Pose>>& group, std::size_t skip,
                              double factor = 0);

/// The recording's settings file, loaded.
std::shared_ptr<SettingsManager> loadRecordingSettings(const Recording& recording);

/// CPU time of the calling thread, seconds.
double threadCpuSeconds();

}  // namespace varnello::bench::e2e
