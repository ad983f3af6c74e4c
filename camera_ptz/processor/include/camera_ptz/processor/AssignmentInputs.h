#pragma once

// What the control logic feeds its assignments: the zone rule table rebuilt from a rules update,
// the candidates of the optimal assignment (the trackables in the zones of enabled rules that
// follow nothing yet) with the highest rule order, and the closest free camera of a start event.
//
// Threading: plain functions over values; the caller holds the processor lock. Failure mode: a
// rule whose source id is no uuid is skipped with a warning, the other rules kept; a trackable
// whose centroid is not finite is never a candidate and never gets a closest camera.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <boost/optional.hpp>
#include <boost/uuid/uuid.hpp>

#include <camera_ptz/camera/ControlInterface.h>
#include <camera_ptz/processor/CameraAssignment.h>
#include <core/StateValues.h>
#include <pellin/rules_events/Rule.h>
#include <pellin_types/TrackableID.h>

namespace ptz_camera {

using ZoneRules = std::map<boost::uuids::uuid, std::shared_ptr<varnello::pellin::Rule>>;
using ContainedTrackables = std::map<boost::uuids::uuid, std::set<varnello::pellin::TrackableID>>;
using TrackableStates = std::map<varnello::pellin::TrackableID, varnello::core::StateValues>;

/// The PTZ camera rules of zones by zone uuid, the first of equal uuids kept; none when the update
/// has no PTZ camera entry (the table then stays as it was).
boost::optional<ZoneRules> zoneRuleTable(const varnello::pellin::RuleTable& rules);

struct OptimalCandidates {
    std::vector<AssignmentCandidate> candidates;
    int maxOrder = 0;
};

/// Walks the enabled rules in zone order: each raises the highest order; each trackable of its zone
/// that has a state, a finite centroid and no camera (not in assigned) becomes a candidate once,
/// with the rule of its first zone.
OptimalCandidates optimalCandidates(const ZoneRules& rules, const ContainedTrackables& contained,
                                    const std::set<varnello::pellin::TrackableID>& assigned,
                                    const TrackableStates& states);

/// The nearest of the cameras (in their order) that follows nothing and sees the trackable; equal
/// distances keep the earlier camera. None when no camera qualifies.
boost::optional<std::size_t> closestCamera(const varnello::core::StateValues& state,
                                           const std::vector<const ControlInterface*>& cameras);

}  // namespace ptz_camera
