#pragma once

// The target of one slew-to-cue request: a tracked object's position, velocity and size in the world
// frame (zero velocity and size for a PointCamera command). A plain value.

#include <limits>

namespace ptz_camera {

struct PellinPointCameraTaskData {
    double x = 0.0;  // metre, world frame
    double y = 0.0;
    double z = 0.0;
    double vx = 0.0;  // metre per second, world frame
    double vy = 0.0;
    double vz = 0.0;
    double width = 0.0;  // metre
    /// The largest finite double when the size is not known.
    double height = std::numeric_limits<double>::max();
};

}  // namespace ptz_camera
