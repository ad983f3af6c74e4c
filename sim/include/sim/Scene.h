#pragma once

// A synthetic scene for testing sensor programs without sensors: a flat ground, four walls around
// a square yard, and a few people and vehicles moving on known paths. Everything follows from the
// seed, so a scene and its true object positions can be rebuilt exactly. Immutable after
// construction: any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace varnello {
namespace sim {

struct SceneSettings {
    std::uint64_t seed = 1;
    int people = 3;
    int vehicles = 2;
    float yardHalfSize = 30.0F;  // metres; walls stand at ±this in x and y
    float wallHeight = 3.0F;     // metres
};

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

class Scene {
public:
    explicit Scene(const SceneSettings& settings = {});

    /// Every object at time t (seconds from the scene's start).
    std::vector<ObjectPosition> objectsAt(double t) const;
    const SceneSettings& settings() const { return settings_; }

private:
    /// An object walks or drives back and forth between two points at a constant speed.
    struct Path {
        ObjectPosition::Kind kind;
        float fromX, fromY, toX, toY;
        float speed;  // metres per second
        float phase;  // seconds
    };

    SceneSettings settings_;
    std::vector<Path> paths_;
};

}  // namespace sim
}  // namespace varnello
