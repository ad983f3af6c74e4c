/*
 * Matches trackables with cameras at least total cost and supplies the geometry for it.
 * assignOptimal filters the candidates, fills a cost matrix from distance, rule order and view,
 * lets the Munkres solver rewrite it and reads the pairs back as indices into the caller's two
 * vectors. The distance and view helpers also serve callers that look at one camera at a time.
 */
#include <camera_ptz/processor/CameraAssignment.h>

#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/StdVector>

#include <core/Pose.h>
#include <munkres/Munkres.h>
#include <zone_detector/Zone.h>

namespace ptz_camera {

namespace {

// Order outweighs distance while distances stay below one step, and being out of view outweighs
// order while there are fewer than 1000 steps.
constexpr double ORDER_STEP = 1e7;
constexpr double OUT_OF_VIEW = 1e10;
// A solver cell at most this far from 0 is an assigned pair.
constexpr double ASSIGNED = 2.220446049250313e-16;

// The transform from the world into the camera's frame.
Eigen::Affine3f worldToCamera(const ControlInterface& camera) {
    return varnello::poseToAffine3f(camera.config().pose.toInversePose());
}

float distanceFrom(const Eigen::Affine3f& toCamera, const varnello::core::StateValues& state) {
    // The camera is the origin of its own frame, so the norm is its distance to the centroid.
    return (toCamera * Eigen::Vector3f(state.centroid.x, state.centroid.y, state.centroid.z)).norm();
}

}  // namespace

float cameraDistance(const varnello::core::StateValues& state, const ControlInterface& camera) {
    return distanceFrom(worldToCamera(camera), state);
}

bool outsideFov(const varnello::core::StateValues& state, const ControlInterface& camera) {
    const varnello::json::ZonePtr& fov = camera.config().fov;
    // A camera without a field of view counts as seeing everything.
    return fov && !fov->within(state.getBoostPolygon());
}

bool hasFiniteCentroid(const varnello::core::StateValues& state) {
    return std::isfinite(state.centroid.x) && std::isfinite(state.centroid.y) && std::isfinite(state.centroid.z);
}

AssignmentPairs assignOptimal(const std::vector<AssignmentCandidate>& candidates,
                              const std::vector<const ControlInterface*>& cameras, int maxOrder) {
    // Maps matrix rows to candidates, because a NaN cost would break the solver's comparisons: if
    // candidate 1 of 3 is not finite, rows is {0, 2} and row 1 means candidate 2.
    std::vector<std::size_t> rows;
    rows.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (hasFiniteCentroid(candidates[i].state)) {
            rows.push_back(i);
        }
    }
    AssignmentPairs pairs;
    if (rows.empty() || cameras.empty()) {
        return pairs;
    }
    using varnello::pellin::modules::Matrix;
    // Each camera's transform is made once; the out-of-view marks are one flat table.
    std::vector<Eigen::Affine3f, Eigen::aligned_allocator<Eigen::Affine3f>> toCamera;
    toCamera.reserve(cameras.size());
    for (const ControlInterface* camera : cameras) {
        toCamera.push_back(worldToCamera(*camera));
    }
    Matrix<double> costs(rows.size(), cameras.size(), 0.0);
    std::vector<char> outside(rows.size() * cameras.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const AssignmentCandidate& candidate = candidates[rows[r]];
        // With maxOrder 3 and distance 20, order 3 costs 20, order 1 costs 2e7 + 20, and no order
        // costs 4e7 + 20, behind every ordered candidate.
        const double steps = candidate.order ? maxOrder - *candidate.order : maxOrder + 1.0;
        for (std::size_t c = 0; c < cameras.size(); ++c) {
            char& out = outside[r * cameras.size() + c];
            out = outsideFov(candidate.state, *cameras[c]) ? 1 : 0;
            const double distance = distanceFrom(toCamera[c], candidate.state);
            costs(r, c) = distance + (out ? OUT_OF_VIEW : steps * ORDER_STEP);
        }
    }
    // The solver overwrites the costs, which is why the view marks are stored apart. It may still
    // pair a trackable with a camera that cannot see it; the loop below drops such pairs.
    varnello::pellin::modules::Munkres<double>().solve(costs);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < cameras.size(); ++c) {
            if (std::abs(costs(r, c)) <= ASSIGNED && !outside[r * cameras.size() + c]) {
                pairs.emplace_back(rows[r], c);
            }
        }
    }
    return pairs;
}

}  // namespace ptz_camera
