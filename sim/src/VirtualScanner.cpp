/*
 * Computes what a scanner sees in a simple yard: flat ground at height 0, four walls, and upright
 * boxes for people and vehicles. SceneRays freezes the objects at one time and finds the nearest
 * hit along a ray. VirtualScanner prepares its ray directions once and casts them from its pose
 * for each scan. An intensity of 0 is the sign for no hit between the two.
 */
#include <sim/VirtualScanner.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnello {
namespace sim {

namespace {

// These four must stay above 0, because callers read intensity 0 as a miss.
constexpr float kGroundIntensity = 20.0F;
constexpr float kWallIntensity = 60.0F;
constexpr float kPersonIntensity = 120.0F;
constexpr float kVehicleIntensity = 200.0F;

// Slab test of one axis: narrows [enter, leave]; false when the ray misses the slab.
inline bool slab(float origin, float direction, float lo, float hi, float& enter, float& leave) {
    // The ray runs parallel to the slab: it is inside for its whole length or not at all. This
    // also avoids a division by zero.
    if (std::fabs(direction) < 1e-9F) {
        return origin >= lo && origin <= hi;
    }
    const float inverse = 1.0F / direction;
    // From origin -10 in direction 1, the slab from -2 to 2 is entered at 8 and left at 12. A
    // negative direction gives the two in reverse order, hence the swap.
    float a = (lo - origin) * inverse;
    float b = (hi - origin) * inverse;
    if (a > b) {
        std::swap(a, b);
    }
    enter = std::max(enter, a);
    leave = std::min(leave, b);
    return enter <= leave;
}

}  // namespace

SceneRays::SceneRays(const Scene& scene, double t)
    : half_(scene.settings().yardHalfSize), wallHeight_(scene.settings().wallHeight) {
    for (const ObjectPosition& object : scene.objectsAt(t)) {
        Box box{};
        box.cosYaw = std::cos(object.yaw);
        box.sinYaw = std::sin(object.yaw);
        box.x = object.x;
        box.y = object.y;
        box.halfLength = object.length / 2;
        box.halfWidth = object.width / 2;
        box.height = object.height;
        box.intensity = object.kind == ObjectPosition::Kind::Person ? kPersonIntensity : kVehicleIntensity;
        boxes_.push_back(box);
    }
}

// Distances count in lengths of the direction vector, so it should have length 1. With nothing
// hit, the result is maxRange and intensity is 0.
float SceneRays::cast(float ox, float oy, float oz, float dx, float dy, float dz, float maxRange,
                      float& intensity) const {
    float best = maxRange;
    intensity = 0.0F;
    if (dz < 0.0F) {
        // From height 2 with dz -0.5 the ground is 4 away. Level and rising rays cannot reach it.
        const float ground = -oz / dz;
        if (ground < best) {
            best = ground;
            intensity = kGroundIntensity;
        }
    }
    auto wall = [&](float origin, float direction, float other, float otherDirection) {
        if (std::fabs(direction) < 1e-9F) {
            return;
        }
        // From inside the yard, a ray can meet only the wall it heads for. With half size 50,
        // origin 10 and direction 0.8, that is (50 - 10) / 0.8 = 50.
        const float t = ((direction > 0 ? half_ : -half_) - origin) / direction;
        const float z = oz + t * dz;
        const float across = other + t * otherDirection;
        if (t > 0 && t < best && z >= 0 && z <= wallHeight_ && std::fabs(across) <= half_) {
            best = t;
            intensity = kWallIntensity;
        }
    };
    wall(ox, dx, oy, dy);
    // The same test with the axes swapped covers the other pair of walls.
    wall(oy, dy, ox, dx);
    for (const Box& box : boxes_) {
        const float rx = ox - box.x;
        const float ry = oy - box.y;
        // Turns the ray into the box's own axes, where its sides are plain slabs. Turning keeps
        // lengths, so the distances compare directly with best.
        const float bx = dx * box.cosYaw + dy * box.sinYaw;
        const float by = -dx * box.sinYaw + dy * box.cosYaw;
        float enter = 0.0F;
        // Starting from best discards boxes behind a nearer hit. If the origin lies inside a box,
        // enter stays 0 and the box is not seen.
        float leave = best;
        if (slab(rx * box.cosYaw + ry * box.sinYaw, bx, -box.halfLength, box.halfLength, enter, leave) &&
            slab(-rx * box.sinYaw + ry * box.cosYaw, by, -box.halfWidth, box.halfWidth, enter, leave) &&
            slab(oz, dz, 0.0F, box.height, enter, leave) && enter > 0.0F && enter < best) {
            best = enter;
            intensity = box.intensity;
        }
    }
    return best;
}

VirtualScanner::VirtualScanner(ScannerSettings settings) : settings_(std::move(settings)) {
    if (settings_.elevations.empty()) {
        const float lo = -25.0F * static_cast<float>(M_PI) / 180.0F;
        const float hi = 15.0F * static_cast<float>(M_PI) / 180.0F;
        for (int i = 0; i < 32; ++i) {
            // Without given elevations, 32 rows run evenly from -25 to 15 degrees, about 1.29
            // degrees apart, in radians.
            settings_.elevations.push_back(lo + (hi - lo) * static_cast<float>(i) / 31.0F);
        }
    }
    // At least one column, since the azimuths and scanInto divide by this number.
    settings_.columns = std::max<std::uint32_t>(settings_.columns, 1);
    for (std::uint32_t c = 0; c < settings_.columns; ++c) {
        // The full turn starts at -pi and stops one step short of pi: four columns give -180, -90,
        // 0 and 90 degrees.
        azimuths_.push_back(static_cast<float>(2.0 * M_PI * c / settings_.columns - M_PI));
    }
    for (const float elevation : settings_.elevations) {
        for (const float azimuth : azimuths_) {
            const float sceneAzimuth = azimuth + settings_.pose.yaw;
            // Stored row by row, an order scanInto relies on. The yaw is in the rays but not in
            // azimuths_, so reported azimuths stay relative to the scanner.
            rays_.push_back({std::cos(elevation) * std::cos(sceneAzimuth), std::cos(elevation) * std::sin(sceneAzimuth),
                             std::sin(elevation)});
        }
    }
}

client::wire::Cloud VirtualScanner::scan(const Scene& scene, double t, std::uint64_t sequence,
                                         std::uint64_t timestampNs) const {
    client::wire::Cloud cloud;
    scanInto(scene, t, cloud);
    cloud.sequence = sequence;
    cloud.timestamp = timestampNs;
    return cloud;
}

// Each point is rewritten, so a cloud can be used again. Sequence and timestamp are left for the
// caller to set, as scan does.
void VirtualScanner::scanInto(const Scene& scene, double t, client::wire::Cloud& cloud) const {
    const ScannerPose& pose = settings_.pose;
    const SceneRays rays(scene, t);
    cloud.rows = rows();
    cloud.columns = settings_.columns;
    cloud.points.resize(rays_.size());
    const float noReturn = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = 0; i < rays_.size(); ++i) {
        const Ray& ray = rays_[i];
        float intensity = 0.0F;
        const float best = rays.cast(pose.x, pose.y, pose.z, ray.dx, ray.dy, ray.dz, settings_.maxRange, intensity);
        client::wire::CloudPoint& point = cloud.points[i];
        point.range = intensity == 0.0F ? noReturn : best;
        // With 90 columns, ray 185 is row 2, column 5.
        point.azimuth = azimuths_[i % settings_.columns];
        point.elevation = settings_.elevations[i / settings_.columns];
        point.intensity = intensity;
    }
}

}  // namespace sim
}  // namespace varnello
