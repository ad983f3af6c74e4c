#include <camera_ptz/processor/DefaultControl.h>

#include <camera_ptz/processor/CameraZoneViolation.h>
#include <camera_ptz/processor/ProcessorControl.h>

namespace ptz_camera {

void DefaultControl::process() {
    if (!control_) {
        return;
    }
    ProcessorControl& control = *control_;
    const ViolationPlan plan = planViolations(control.violations());
    // With a stop queued and no hand-followed camera, every following camera is about to be
    // released: none is driven.
    if (!plan.stop || control.host().hasInactiveCamera()) {
        reassign_ = control.driveFollowing(plan.stop) || reassign_;
    }
    if (plan.stop) {
        control.unassignCameras();
    } else {
        for (const varnello::pellin::TrackableID id : plan.starts) {
            control.assignClosestCamera(id);
        }
    }
    if (plan.stop || reassign_) {
        control.assignCamerasOptimal();
        reassign_ = false;
        control.host().driveAllUnassignedHome();
    }
    control.endPass();
}

void DefaultControl::deletions(const std::vector<varnello::pellin::TrackableID>& ids) {
    if (!control_) {
        return;
    }
    for (const varnello::pellin::TrackableID id : ids) {
        if (control_->unassignCamera(id)) {
            reassign_ = true;
        }
    }
}

}  // namespace ptz_camera
