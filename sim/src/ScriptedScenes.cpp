#include <sim/ScriptedScenes.h>

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

namespace varnello {
namespace sim {

namespace {

using Kind = ObjectPosition::Kind;

ScriptedPath walk(std::vector<Waypoint> waypoints, float speed, float phase = 0.0F) {
    return ScriptedPath{Kind::Person, std::move(waypoints), speed, phase};
}

std::vector<ScriptedPath> peopleWalking() {
    return {walk({{-12.0F, -8.0F}, {12.0F, -8.0F}}, 1.2F), walk({{12.0F, 0.0F}, {-12.0F, 0.0F}}, 1.4F),
            walk({{-10.0F, 8.0F}, {0.0F, 8.0F}, {0.0F, 14.0F}}, 1.0F)};
}

// Both walk at 1.2 m/s on lines crossing at (0, 0); the second is one metre behind the first at
// the crossing, so they pass about 0.7 m apart.
std::vector<ScriptedPath> twoCrossing() {
    constexpr float SPEED = 1.2F;
    return {walk({{-10.0F, 0.0F}, {10.0F, 0.0F}}, SPEED), walk({{0.0F, -10.0F}, {0.0F, 10.0F}}, SPEED, -1.0F / SPEED)};
}

// Ten metres together eastwards, side by side, then twelve metres each: straight on, 40 degrees to
// the left, 40 degrees to the right. The branches are as long as each other, so the three meet at
// the parting point again on their way back.
std::vector<ScriptedPath> groupSplitting() {
    constexpr float SPEED = 1.2F;
    constexpr float SPACING = 0.8F;
    constexpr float BRANCH = 12.0F;
    constexpr float TURN = 40.0F * 3.14159265F / 180.0F;
    std::vector<ScriptedPath> group;
    for (int side : {0, 1, -1}) {
        const float y = -5.0F + static_cast<float>(side) * SPACING;
        const float angle = static_cast<float>(side) * TURN;
        group.push_back(
            walk({{-12.0F, y}, {-2.0F, y}, {-2.0F + BRANCH * std::cos(angle), y + BRANCH * std::sin(angle)}}, SPEED));
    }
    return group;
}

// 15 m eastwards, a left turn on a quarter circle around (-5, 0), 18 m northwards, at 5 m/s.
std::vector<ScriptedPath> vehicleTurning() {
    constexpr float RADIUS = 10.0F;
    constexpr int ARC_STEPS = 12;
    std::vector<Waypoint> waypoints = {{-20.0F, -RADIUS}};
    for (int i = 0; i <= ARC_STEPS; ++i) {
        const double angle = -M_PI / 2 + M_PI / 2 * i / ARC_STEPS;
        waypoints.push_back(
            {static_cast<float>(-5.0 + RADIUS * std::cos(angle)), static_cast<float>(RADIUS * std::sin(angle))});
    }
    waypoints.push_back({5.0F, 18.0F});
    return {ScriptedPath{Kind::Vehicle, std::move(waypoints), 5.0F, 0.0F}};
}

const std::map<std::string, std::function<std::vector<ScriptedPath>()>>& sceneScripts() {
    static const std::map<std::string, std::function<std::vector<ScriptedPath>()>> scripts = {
        {"people-walking", peopleWalking},
        {"two-crossing", twoCrossing},
        {"group-splitting", groupSplitting},
        {"vehicle-turning", vehicleTurning}};
    return scripts;
}

}  // namespace

std::vector<std::string> scriptedSceneNames() {
    return {"people-walking", "two-crossing", "group-splitting", "vehicle-turning"};
}

SceneSettings scriptedScene(const std::string& name) {
    const auto found = sceneScripts().find(name);
    if (found == sceneScripts().end()) {
        std::string known;
        for (const std::string& scene : scriptedSceneNames()) {
            known += (known.empty() ? "" : ", ") + scene;
        }
        throw std::invalid_argument("unknown scene \"" + name + "\" (known: " + known + ")");
    }
    SceneSettings settings;
    settings.paths = found->second();
    return settings;
}

}  // namespace sim
}  // namespace varnello
