#pragma once

// The scripted scenes of the tracking-quality runs: known paths in the middle of the yard, where
// LiDARs on its corners all see them.
//  - "people-walking": three people on separate paths (two straight, one with a corner), always
//    several metres apart;
//  - "two-crossing": two people whose paths cross at right angles, passing each other within a
//    metre;
//  - "group-splitting": three people walking side by side 0.8 m apart, who then part on three
//    diverging lines (and, walking back, meet again);
//  - "vehicle-turning": a vehicle driving straight, through a quarter circle of 10 m radius, and
//    straight on.
// Every object walks its path back and forth. Pure functions: any thread.

#include <string>
#include <vector>

#include <sim/Scene.h>

namespace varnello {
namespace sim {

/// The names of the scripted scenes, in the order above.
std::vector<std::string> scriptedSceneNames();

/// The settings of the scripted scene of that name (default yard); std::invalid_argument naming
/// the known scenes for any other name.
SceneSettings scriptedScene(const std::string& name);

}  // namespace sim
}  // namespace varnello
