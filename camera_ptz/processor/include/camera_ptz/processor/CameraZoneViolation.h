#pragma once

// One event-zone violation queued for the control logic's next pass, and what the event-driven
// pass applies of a queue: when the queue holds a stop (Stop or TakeOver), only its last stop (every
// automatic camera is released; the start events before and after it are not applied); otherwise
// every Start, in arrival order (each gets the closest free camera).
//
// Threading: plain values. Failure mode: none; other follow values are ignored.

#include <vector>

#include <boost/uuid/uuid.hpp>

#include <pellin/rules_events/Rule.h>
#include <pellin_types/TrackableID.h>

namespace ptz_camera {

struct CameraZoneViolation {
    boost::uuids::uuid zone{};
    varnello::pellin::TrackableID trackable{0};
    varnello::pellin::CameraFollow follow = varnello::pellin::CameraFollow::Start;
};

struct ViolationPlan {
    /// A stop was queued: release every automatic camera, then reassign.
    bool stop = false;
    /// Without a stop: the trackables of the Start events, in arrival order.
    std::vector<varnello::pellin::TrackableID> starts;
};

ViolationPlan planViolations(const std::vector<CameraZoneViolation>& queue);

}  // namespace ptz_camera
