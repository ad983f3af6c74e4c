#pragma once

// A synthetic scene for testing sensor programs without sensors: a flat ground, four walls around
// a square yard, and a few people and vehicles moving on known paths. The paths are drawn from the
// seed, or scripted (`SceneSettings::paths`); either way a scene and its true object positions can
// be rebuilt exactly. Immutable after construction: any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace varnello {
namespace sim {

/// An object of the scene at one time: its class, centre on the ground and size.
struct ObjectPosition {
    enum class Kind { Person, Vehicle };
    Kind kind = Kind::Person;
    int id = 0;
    float x = 0.0F;
    float y = 0.0F;
    float yaw = 0.0F;  // heading, radians
    float length = 0.0F;
    float width = 0.0F;
    float height = 0.0F;
};

struct Waypoint {
    float x = 0.0F;
    float y = 0.0F;
};

/// A known path: the object walks or drives along the waypoints at a constant speed, back along
/// them from the last one, and so on. Phase: the seconds of travel already done at time 0.
struct ScriptedPath {
    ObjectPosition::Kind kind = ObjectPosition::Kind::Person;
    std::vector<Waypoint> waypoints;  // at least one; a single one stands still
    float speed = 1.0F;               // metres per second, at least 0
    float phase = 0.0F;               // seconds
};

struct SceneSettings {
    std::uint64_t seed = 1;
    int people = 3;
    int vehicles = 2;
    float yardHalfSize = 30.0F;  // metres; walls stand at ±this in x and y
    float wallHeight = 3.0F;     // metres
    /// Scripted paths; when there are any, they are the scene's objects (in this order, ids 0, 1,
    /// ...) and seed, people and vehicles are not used.
    std::vector<ScriptedPath> paths = {};
};

class Scene {
public:
    /// Throws std::invalid_argument for a scripted path without waypoints, with a negative or
    /// non-finite speed, or with a non-finite waypoint or phase.
    explicit Scene(const SceneSettings& settings = {});

    /// Every object at time t (seconds from the scene's start).
    std::vector<ObjectPosition> objectsAt(double t) const;
    const SceneSettings& settings() const { return settings_; }

private:
    /// A path with the distance along it at each waypoint (from 0 to its length).
    struct Path {
        ScriptedPath script;
        std::vector<double> reach;
    };

    void addPath(ScriptedPath script);
    static ObjectPosition positionOn(const Path& path, double t);

    SceneSettings settings_;
    std::vector<Path> paths_;
};

}  // namespace sim
}  // namespace varnello
