#pragma once

// The references of the end-to-end runs, measured on the same recording on one thread, in CPU
// time of that thread (so that a loaded machine lengthens them no more than it must):
// - the floor: each recorded packet parsed by the sensor parser and its cloud's columns copied
//   once;
// - the stages' own work: each packet through the parser, then the LiDAR's background filter,
//   world transform and foreground filter, the cluster pipeline, the association module and the
//   tracker, each stage called by the one before it on the calling thread, without the chain's
//   queues, worker threads or ticks.
//
// Threading: one call at a time per recording. Failure mode: std::runtime_error for a recording
// or settings that cannot be read.

#include <cstddef>
#include <string>

#include <core/Pose.h>

#include "EndToEndHarness.h"

namespace varnello::bench::e2e {

struct ReferenceFigures {
    std::size_t clouds = 0;       ///< clouds out of the parser while timed
    std::size_t trackerMaps = 0;  ///< maps the tracker emitted (stages only)
    double cpuSeconds = 0;        ///< of the measuring thread, over all clouds
    double cpuMsPerCloud() const { return clouds == 0 ? 0 : 1e3 * cpuSeconds / static_cast<double>(clouds); }
};

/// The floor of one LiDAR of the recording; the first `skip` packets are fed untimed.
ReferenceFigures measureFloor(const Recording& recording, const std::string& lidar, std::size_t skip);
/// The stages' own work for one LiDAR, at its pose in the world; the first `skip` packets (the
/// background model's learning) are fed untimed.
ReferenceFigures measureStages(const Recording& recording, const std::string& lidar, const Pose& lidarToWorld,
                               std::size_t skip);

/// CPU time of the calling thread, seconds.
double threadCpuSeconds();

}  // namespace varnello::bench::e2e
