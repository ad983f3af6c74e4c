#include <sim/Scene.h>

#include <cmath>
#include <random>

namespace varnello {
namespace sim {

namespace {

// A uniform float in [lo, hi) from the generator's raw bits: the standard distributions may differ
// between library versions, and the scene must not.
float sceneUniform(std::mt19937_64& generator, float lo, float hi) {
    const double unit = static_cast<double>(generator() >> 11) * (1.0 / 9007199254740992.0);
    return lo + static_cast<float>(unit) * (hi - lo);
}

}  // namespace

Scene::Scene(const SceneSettings& settings) : settings_(settings) {
    std::mt19937_64 generator(settings.seed);
    const float reach = settings.yardHalfSize * 0.8F;
    auto addPath = [&](ObjectPosition::Kind kind, float lo, float hi) {
        Path path{kind, 0, 0, 0, 0, 0, 0};
        path.fromX = sceneUniform(generator, -reach, reach);
        path.fromY = sceneUniform(generator, -reach, reach);
        path.toX = sceneUniform(generator, -reach, reach);
        path.toY = sceneUniform(generator, -reach, reach);
        path.speed = sceneUniform(generator, lo, hi);
        path.phase = sceneUniform(generator, 0.0F, 10.0F);
        paths_.push_back(path);
    };
    for (int i = 0; i < settings.people; ++i) {
        addPath(ObjectPosition::Kind::Person, 0.8F, 1.8F);
    }
    for (int i = 0; i < settings.vehicles; ++i) {
        addPath(ObjectPosition::Kind::Vehicle, 3.0F, 8.0F);
    }
}

std::vector<ObjectPosition> Scene::objectsAt(double t) const {
    std::vector<ObjectPosition> objects;
    objects.reserve(paths_.size());
    int id = 0;
    for (const Path& path : paths_) {
        const double dx = path.toX - path.fromX;
        const double dy = path.toY - path.fromY;
        const double length = std::max(1e-3, std::hypot(dx, dy));
        // Back and forth: the travelled distance folded into [0, length].
        const double travelled = std::fmod((t + path.phase) * path.speed, 2.0 * length);
        const double along = travelled <= length ? travelled : 2.0 * length - travelled;
        const double heading = std::atan2(dy, dx) + (travelled <= length ? 0.0 : M_PI);
        ObjectPosition object;
        object.kind = path.kind;
        object.id = id++;
        object.x = static_cast<float>(path.fromX + dx * along / length);
        object.y = static_cast<float>(path.fromY + dy * along / length);
        object.yaw = static_cast<float>(heading);
        const bool person = path.kind == ObjectPosition::Kind::Person;
        object.length = person ? 0.5F : 4.5F;
        object.width = person ? 0.5F : 1.8F;
        object.height = person ? 1.8F : 1.5F;
        objects.push_back(object);
    }
    return objects;
}

}  // namespace sim
}  // namespace varnello
