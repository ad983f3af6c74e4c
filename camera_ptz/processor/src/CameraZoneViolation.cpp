#include <camera_ptz/processor/CameraZoneViolation.h>

#include <algorithm>

namespace ptz_camera {

using varnello::pellin::CameraFollow;

ViolationPlan planViolations(const std::vector<CameraZoneViolation>& queue) {
    ViolationPlan plan;
    plan.stop = std::any_of(queue.begin(), queue.end(), [](const CameraZoneViolation& violation) {
        return violation.follow == CameraFollow::Stop || violation.follow == CameraFollow::TakeOver;
    });
    if (plan.stop) {
        return plan;
    }
    for (const CameraZoneViolation& violation : queue) {
        if (violation.follow == CameraFollow::Start) {
            plan.starts.push_back(violation.trackable);
        }
    }
    return plan;
}

}  // namespace ptz_camera
