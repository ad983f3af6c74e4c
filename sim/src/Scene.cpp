/*
 * Fixes a list of paths at construction and afterwards turns any time into object positions by
 * calculation alone. Scripted and drawn paths both go through addPath, which checks them and
 * stores the distance along the path at each waypoint. objectsAt then asks positionOn for the
 * place and heading on each path and adds the id and the size. Since no call changes the scene,
 * times can be asked for in any order.
 */
#include <sim/Scene.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>

namespace varnello {
namespace sim {

namespace {

// A uniform float in [lo, hi) from the generator's raw bits: the standard distributions may differ
// between library versions, and the scene must not.
float sceneUniform(std::mt19937_64& generator, float lo, float hi) {
    // The top 53 bits fit a double exactly; dividing by 2^53 gives a value from 0 to just below 1.
    const double unit = static_cast<double>(generator() >> 11) * (1.0 / 9007199254740992.0);
    return lo + static_cast<float>(unit) * (hi - lo);
}

}  // namespace

Scene::Scene(const SceneSettings& settings) : settings_(settings) {
    if (!settings.paths.empty()) {
        for (const ScriptedPath& script : settings.paths) {
            addPath(script);
        }
        return;
    }
    std::mt19937_64 generator(settings.seed);
    // Keeps drawn waypoints off the walls: a half size of 30 m gives coordinates within ±24 m.
    const float reach = settings.yardHalfSize * 0.8F;
    auto addDrawnPath = [&](ObjectPosition::Kind kind, float lo, float hi) {
        ScriptedPath path;
        path.kind = kind;
        Waypoint from;
        Waypoint to;
        // The order of the draws is part of the result: six per object, people before vehicles.
        // Reordering them, or adding one, changes the scene of every seed.
        from.x = sceneUniform(generator, -reach, reach);
        from.y = sceneUniform(generator, -reach, reach);
        to.x = sceneUniform(generator, -reach, reach);
        to.y = sceneUniform(generator, -reach, reach);
        path.waypoints = {from, to};
        path.speed = sceneUniform(generator, lo, hi);
        path.phase = sceneUniform(generator, 0.0F, 10.0F);
        addPath(std::move(path));
    };
    for (int i = 0; i < settings.people; ++i) {
        addDrawnPath(ObjectPosition::Kind::Person, 0.8F, 1.8F);
    }
    for (int i = 0; i < settings.vehicles; ++i) {
        addDrawnPath(ObjectPosition::Kind::Vehicle, 3.0F, 8.0F);
    }
}

void Scene::addPath(ScriptedPath script) {
    if (script.waypoints.empty()) {
        throw std::invalid_argument("a scripted path needs at least one waypoint");
    }
    if (!std::isfinite(script.speed) || script.speed < 0.0F || !std::isfinite(script.phase)) {
        throw std::invalid_argument("a scripted path needs a finite speed of at least 0 and a finite phase");
    }
    Path path;
    // Waypoints (0, 0), (3, 4), (3, 10) give reach 0, 5, 11.
    path.reach.push_back(0.0);
    for (std::size_t i = 0; i < script.waypoints.size(); ++i) {
        const Waypoint& point = script.waypoints[i];
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
            throw std::invalid_argument("a scripted path's waypoints must be finite");
        }
        if (i > 0) {
            const Waypoint& previous = script.waypoints[i - 1];
            path.reach.push_back(path.reach.back() + std::hypot(static_cast<double>(point.x) - previous.x,
                                                                static_cast<double>(point.y) - previous.y));
        }
    }
    path.script = std::move(script);
    paths_.push_back(std::move(path));
}

ObjectPosition Scene::positionOn(const Path& path, double t) {
    const std::vector<Waypoint>& points = path.script.waypoints;
    const double length = path.reach.back();
    ObjectPosition object;
    object.kind = path.script.kind;
    object.x = points.front().x;
    object.y = points.front().y;
    // Also covers the single waypoint, which has no second point to head for, and keeps fmod from
    // dividing by zero.
    if (length < 1e-3) {
        return object;  // stands still
    }
    // Back and forth: the travelled distance folded into [0, length].
    double travelled = std::fmod((t + path.script.phase) * path.script.speed, 2.0 * length);
    // fmod keeps the sign of a negative time or phase. On a 20 m path, -1 m becomes 39 m, which is
    // 1 m along on the way back.
    if (travelled < 0.0) {
        travelled += 2.0 * length;
    }
    const bool forth = travelled <= length;
    const double along = forth ? travelled : 2.0 * length - travelled;
    // The segment the distance falls on, skipping segments of no length.
    std::size_t segment = 0;
    // With reach 0, 5, 11, a distance of 7 falls on segment 1, 2 m into it. The bound on segment
    // keeps segment + 1 a valid waypoint.
    while (segment + 2 < points.size() &&
           (along > path.reach[segment + 1] || path.reach[segment + 1] - path.reach[segment] < 1e-9)) {
        ++segment;
    }
    const Waypoint& a = points[segment];
    const Waypoint& b = points[segment + 1];
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    // The loop cannot skip the last segment, so a last one of no length must not divide by zero.
    const double segmentLength = std::max(1e-9, path.reach[segment + 1] - path.reach[segment]);
    const double into = along - path.reach[segment];
    object.x = static_cast<float>(a.x + dx * into / segmentLength);
    object.y = static_cast<float>(a.y + dy * into / segmentLength);
    // The way back faces the other way. The sum is not wrapped, so yaw can reach 2 pi.
    object.yaw = static_cast<float>(std::atan2(dy, dx) + (forth ? 0.0 : M_PI));
    return object;
}

std::vector<ObjectPosition> Scene::objectsAt(double t) const {
    std::vector<ObjectPosition> objects;
    objects.reserve(paths_.size());
    int id = 0;
    for (const Path& path : paths_) {
        ObjectPosition object = positionOn(path, t);
        object.id = id++;
        const bool person = path.script.kind == ObjectPosition::Kind::Person;
        object.length = person ? 0.5F : 4.5F;
        object.width = person ? 0.5F : 1.8F;
        object.height = person ? 1.8F : 1.5F;
        objects.push_back(object);
    }
    return objects;
}

}  // namespace sim
}  // namespace varnello
