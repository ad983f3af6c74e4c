#pragma once

// The minimum-cost assignment of free cameras to candidate trackables: the cost of a pair is the
// distance from the camera to the trackable's centroid, plus one order step (1e7) per order below
// the highest rule order (a candidate without a rule one step below the lowest), plus 1e10 when the
// trackable is outside the camera's field of view; a pair outside the view is never kept, and a
// trackable whose centroid is not finite is no candidate (its costs would be NaN, which the solver
// may still pair).
//
// Threading: plain functions over values; the caller holds the processor lock, under which the
// cameras' configurations are read. Failure mode: none; an empty side gives no pairs.

#include <cstddef>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include <camera_ptz/camera/ControlInterface.h>
#include <core/StateValues.h>
#include <pellin_types/TrackableID.h>

namespace ptz_camera {

struct AssignmentCandidate {
    varnello::pellin::TrackableID id;
    varnello::core::StateValues state;
    /// The order of the candidate's rule; none without a rule.
    boost::optional<int> order;
};

/// Kept pairs as (candidate index, camera index), rows in candidate order.
using AssignmentPairs = std::vector<std::pair<std::size_t, std::size_t>>;

/// The distance from the camera to the centroid, in single precision (the centroid in the
/// camera's frame).
float cameraDistance(const varnello::core::StateValues& state, const ControlInterface& camera);
/// True when the camera has a field-of-view zone that does not hold the trackable's footprint.
bool outsideFov(const varnello::core::StateValues& state, const ControlInterface& camera);
/// A centroid whose three coordinates are finite.
bool hasFiniteCentroid(const varnello::core::StateValues& state);

AssignmentPairs assignOptimal(const std::vector<AssignmentCandidate>& candidates,
                              const std::vector<const ControlInterface*>& cameras, int maxOrder);

}  // namespace ptz_camera
