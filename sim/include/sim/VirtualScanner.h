#pragma once

// A virtual spinning LiDAR: beams at fixed elevations, a number of columns per turn, a pose in the
// scene and a rate. Each scan casts one ray per beam and column against the scene at one time and
// gives an organised cloud (rows: beams, columns: azimuth steps), a NaN range where a ray hits
// nothing within the maximum range. A scanner is immutable after construction: any thread.

#include <cstdint>
#include <vector>

#include <sim/Scene.h>
#include <varnello_client/WireFormat.h>

namespace varnello {
namespace sim {

/// The scene at one time as rays see it: ground, walls and the objects' boxes. Immutable: any thread.
class SceneRays {
public:
    SceneRays(const Scene& scene, double t);
    /// The distance to the first surface hit from the origin along the unit direction, or maxRange
    /// (intensity 0) when nothing is hit nearer.
    float cast(float ox, float oy, float oz, float dx, float dy, float dz, float maxRange, float& intensity) const;

private:
    struct Box {
        float cosYaw, sinYaw;
        float x, y;
        float halfLength, halfWidth, height;
        float intensity;
    };
    float half_;
    float wallHeight_;
    std::vector<Box> boxes_;
};

struct ScannerPose {
    float x = 0.0F;
    float y = 0.0F;
    float z = 2.0F;    // metres above the ground
    float yaw = 0.0F;  // radians
};

struct ScannerSettings {
    std::vector<float> elevations;  // radians, one per beam; empty: 32 beams from -25° to +15°
    std::uint32_t columns = 1800;
    ScannerPose pose;
    double rate = 10.0;       // scans per second
    float maxRange = 120.0F;  // metres
};

class VirtualScanner {
public:
    explicit VirtualScanner(ScannerSettings settings);

    /// The scan at time t (seconds from the scene's start), stamped with the sequence and time stamp.
    client::wire::Cloud scan(const Scene& scene, double t, std::uint64_t sequence, std::uint64_t timestampNs) const;
    /// Fills cloud in place (its point vector is reused).
    void scanInto(const Scene& scene, double t, client::wire::Cloud& cloud) const;

    const ScannerSettings& settings() const { return settings_; }
    std::uint32_t rows() const { return static_cast<std::uint32_t>(settings_.elevations.size()); }

private:
    struct Ray {
        float dx, dy, dz;  // unit direction in the scene
    };
    ScannerSettings settings_;
    std::vector<float> azimuths_;  // per column, in the scanner's frame
    std::vector<Ray> rays_;        // row after row
};

}  // namespace sim
}  // namespace varnello
