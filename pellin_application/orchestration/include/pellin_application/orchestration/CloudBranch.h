#pragma once

// The per-LiDAR branch that feeds flatbuffers clients with point clouds: the points a LiDAR keeps
// inside its inclusion zones, without the invalid ones, brought into the world frame and reduced to
// the message's columns.

#include <pellin/front_end/FrontEndClouds.h>
#include <pellin_application/flatbuf/Messages.h>
#include <ytl/Frames.h>

namespace varnello {
namespace pellin {
namespace modules {

/// The included points whose sensor-frame x, y or z is not NaN, as one row with their
/// classification, sensor-frame, polar and intensity columns and the same sensor, sequence and
/// time stamp. Pure: any thread.
ClassifiedCloud removeNaNPoints(const WorldCloud<frames::World>& included);

/// The world-frame position and intensity columns of a transformed cloud, shared, not copied.
flatbuf::CloudXYZI<frames::World> toMessageCloud(const WorldCloud<frames::World>& world);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
