#include <camera_ptz/processor/CameraAssignment.h>

#include <cmath>

#include <core/Pose.h>
#include <munkres/Munkres.h>
#include <zone_detector/Zone.h>

namespace ptz_camera {

namespace {

constexpr double ORDER_STEP = 1e7;
constexpr double OUT_OF_VIEW = 1e10;
// A solver cell at most this far from 0 is an assigned pair.
constexpr double ASSIGNED = 2.220446049250313e-16;

}  // namespace

float cameraDistance(const varnello::core::StateValues& state, const ControlInterface& camera) {
    const Eigen::Vector3f centroid(state.centroid.x, state.centroid.y, state.centroid.z);
    return (varnello::poseToAffine3f(camera.config().pose.toInversePose()) * centroid).norm();
}

bool outsideFov(const varnello::core::StateValues& state, const ControlInterface& camera) {
    const varnello::json::ZonePtr& fov = camera.config().fov;
    return fov && !fov->within(state.getBoostPolygon());
}

bool hasFiniteCentroid(const varnello::core::StateValues& state) {
    return std::isfinite(state.centroid.x) && std::isfinite(state.centroid.y) && std::isfinite(state.centroid.z);
}

AssignmentPairs assignOptimal(const std::vector<AssignmentCandidate>& candidates,
                              const std::vector<const ControlInterface*>& cameras, int maxOrder) {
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
    Matrix<double> costs(rows.size(), cameras.size(), 0.0);
    std::vector<std::vector<bool>> outside(rows.size(), std::vector<bool>(cameras.size(), false));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const AssignmentCandidate& candidate = candidates[rows[r]];
        const double steps = candidate.order ? maxOrder - *candidate.order : maxOrder + 1.0;
        for (std::size_t c = 0; c < cameras.size(); ++c) {
            outside[r][c] = outsideFov(candidate.state, *cameras[c]);
            const double distance = cameraDistance(candidate.state, *cameras[c]);
            costs(r, c) = distance + (outside[r][c] ? OUT_OF_VIEW : steps * ORDER_STEP);
        }
    }
    varnello::pellin::modules::Munkres<double>().solve(costs);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < cameras.size(); ++c) {
            if (std::abs(costs(r, c)) <= ASSIGNED && !outside[r][c]) {
                pairs.emplace_back(rows[r], c);
            }
        }
    }
    return pairs;
}

}  // namespace ptz_camera
