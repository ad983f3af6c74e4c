#include <sim/VirtualScanner.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnello {
namespace sim {

namespace {

constexpr float kGroundIntensity = 20.0F;
constexpr float kWallIntensity = 60.0F;
constexpr float kPersonIntensity = 120.0F;
constexpr float kVehicleIntensity = 200.0F;

// One object as the rays see it: its box in its own frame and the scanner's origin there.
struct BoxTarget {
    float cosYaw, sinYaw;  // rotation from the scene into the box frame
    float ox, oy, oz;      // the scanner's origin in the box frame
    float halfLength, halfWidth, height;
    float intensity;
};

BoxTarget targetOf(const ObjectPosition& object, const ScannerPose& pose) {
    BoxTarget box{};
    box.cosYaw = std::cos(object.yaw);
    box.sinYaw = std::sin(object.yaw);
    const float rx = pose.x - object.x;
    const float ry = pose.y - object.y;
    box.ox = rx * box.cosYaw + ry * box.sinYaw;
    box.oy = -rx * box.sinYaw + ry * box.cosYaw;
    box.oz = pose.z;
    box.halfLength = object.length / 2;
    box.halfWidth = object.width / 2;
    box.height = object.height;
    box.intensity = object.kind == ObjectPosition::Kind::Person ? kPersonIntensity : kVehicleIntensity;
    return box;
}

// Slab test of one axis: narrows [enter, leave]; false when the ray misses the slab.
inline bool slab(float origin, float direction, float lo, float hi, float& enter, float& leave) {
    if (std::fabs(direction) < 1e-9F) {
        return origin >= lo && origin <= hi;
    }
    const float inverse = 1.0F / direction;
    float a = (lo - origin) * inverse;
    float b = (hi - origin) * inverse;
    if (a > b) {
        std::swap(a, b);
    }
    enter = std::max(enter, a);
    leave = std::min(leave, b);
    return enter <= leave;
}

inline void hitBox(const BoxTarget& box, float dx, float dy, float dz, float& best, float& intensity) {
    const float bx = dx * box.cosYaw + dy * box.sinYaw;
    const float by = -dx * box.sinYaw + dy * box.cosYaw;
    float enter = 0.0F;
    float leave = best;
    if (slab(box.ox, bx, -box.halfLength, box.halfLength, enter, leave) &&
        slab(box.oy, by, -box.halfWidth, box.halfWidth, enter, leave) &&
        slab(box.oz, dz, 0.0F, box.height, enter, leave) && enter > 0.0F && enter < best) {
        best = enter;
        intensity = box.intensity;
    }
}

// The walls at ±half in x and y, up to height.
inline void hitWalls(const ScannerPose& pose, float half, float height, float dx, float dy, float dz, float& best,
                     float& intensity) {
    auto wall = [&](float origin, float direction, float other, float otherDirection) {
        if (std::fabs(direction) < 1e-9F) {
            return;
        }
        const float t = ((direction > 0 ? half : -half) - origin) / direction;
        const float z = pose.z + t * dz;
        const float across = other + t * otherDirection;
        if (t > 0 && t < best && z >= 0 && z <= height && std::fabs(across) <= half) {
            best = t;
            intensity = kWallIntensity;
        }
    };
    wall(pose.x, dx, pose.y, dy);
    wall(pose.y, dy, pose.x, dx);
}

}  // namespace

VirtualScanner::VirtualScanner(ScannerSettings settings) : settings_(std::move(settings)) {
    if (settings_.elevations.empty()) {
        const float lo = -25.0F * static_cast<float>(M_PI) / 180.0F;
        const float hi = 15.0F * static_cast<float>(M_PI) / 180.0F;
        for (int i = 0; i < 32; ++i) {
            settings_.elevations.push_back(lo + (hi - lo) * static_cast<float>(i) / 31.0F);
        }
    }
    settings_.columns = std::max<std::uint32_t>(settings_.columns, 1);
    for (std::uint32_t c = 0; c < settings_.columns; ++c) {
        azimuths_.push_back(static_cast<float>(2.0 * M_PI * c / settings_.columns - M_PI));
    }
    for (const float elevation : settings_.elevations) {
        for (const float azimuth : azimuths_) {
            const float sceneAzimuth = azimuth + settings_.pose.yaw;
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

void VirtualScanner::scanInto(const Scene& scene, double t, client::wire::Cloud& cloud) const {
    const ScannerPose& pose = settings_.pose;
    std::vector<BoxTarget> boxes;
    for (const ObjectPosition& object : scene.objectsAt(t)) {
        boxes.push_back(targetOf(object, pose));
    }
    const float half = scene.settings().yardHalfSize;
    const float wallHeight = scene.settings().wallHeight;
    cloud.rows = rows();
    cloud.columns = settings_.columns;
    cloud.points.resize(rays_.size());
    const float noReturn = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = 0; i < rays_.size(); ++i) {
        const Ray& ray = rays_[i];
        float best = settings_.maxRange;
        float intensity = 0.0F;
        if (ray.dz < 0.0F) {
            const float ground = -pose.z / ray.dz;
            if (ground < best) {
                best = ground;
                intensity = kGroundIntensity;
            }
        }
        hitWalls(pose, half, wallHeight, ray.dx, ray.dy, ray.dz, best, intensity);
        for (const BoxTarget& box : boxes) {
            hitBox(box, ray.dx, ray.dy, ray.dz, best, intensity);
        }
        client::wire::CloudPoint& point = cloud.points[i];
        point.range = intensity == 0.0F ? noReturn : best;
        point.azimuth = azimuths_[i % settings_.columns];
        point.elevation = settings_.elevations[i / settings_.columns];
        point.intensity = intensity;
    }
}

}  // namespace sim
}  // namespace varnello
