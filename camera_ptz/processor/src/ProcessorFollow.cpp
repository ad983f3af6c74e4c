// Manual following: a camera made to follow a trackable by hand is inactive, left alone by the
// automatic assignment, until a stop request or a release of all. Under the processor lock; the
// refusals are std::runtime_error with the reply's text, the lock released by the unwinding.

#include <camera_ptz/processor/Processor.h>

#include <sstream>
#include <stdexcept>

namespace ptz_camera {

namespace {

// Passed to driveUnassignedHome() as a delay: a stop accepted at clock time T queues the drive
// home for T + 3 s instead of sending it at once.
constexpr std::chrono::milliseconds STOP_HOME_DELAY{3000};

void requireControl(bool enabled) {
    if (!enabled) {
        throw std::runtime_error("Camera follow control is not enabled");
    }
}

}  // namespace

// The control and camera checks run before the lock is taken here; getControlEnabled() takes the
// same lock for itself. The shared pointer from getCamera() keeps the camera alive for the rest of
// the call.
void Processor::actionSetCameraFollowObject(const std::string& ip, varnello::pellin::TrackableID id, bool on) {
    requireControl(getControlEnabled());
    const std::shared_ptr<ControlInterface> camera = getCamera(ip);
    if (!camera) {
        throw std::runtime_error("Camera " + ip + "not found");
    }
    if (!camera->isStarted()) {
        throw std::runtime_error("Camers " + ip + "is not activated yet");
    }
    const Lock lock(mutex_);
    if (!logic_) {
        throw std::runtime_error("Process control does not exist");
    }
    std::ostringstream text;
    if (!on) {
        // A stop is accepted for a camera that is under manual control and follows exactly this
        // id. Any other stop ends in the exception below and leaves the assignment as it was.
        if (!camera->isActive() && camera->trackableId() == id) {
            // The order matters: driveUnassignedHome() does nothing while the camera's trackable
            // id is not 0, so the assignment is released first. It locks the mutex again, which
            // works because the mutex is recursive.
            logic_->unassignCamera(id);
            driveUnassignedHome(camera, STOP_HOME_DELAY);
            camera->setActive(true);
            return;
        }
        if (camera->isActive()) {
            text << "Camera has not been manually assigned with trackable.";
        } else {
            text << "Stop follow request on object " << id << " does not match with the object "
                 << camera->trackableId() << " camera is following.";
        }
        text << " Set camera " << ip << " to stop following object " << id << " failed";
        throw std::runtime_error(text.str());
    }
    if (!logic_->assignCamera(id, camera.get())) {
        text << "Set camera " << ip << " to follow  object " << id << " failed";
        throw std::runtime_error(text.str());
    }
    // Reached after a successful assignment, so a refused follow request does not take the camera
    // away from the automatic assignment.
    camera->setActive(false);
}

void Processor::actionStopFollowingAll() {
    requireControl(getControlEnabled());
    stopFollowingAll();
}

// Without the control logic this returns quietly, while a single follow request throws. Null
// entries and active cameras are passed over, so what the automatic assignment gave out stays in
// place.
void Processor::stopFollowingAll() {
    const Lock lock(mutex_);
    if (!logic_) {
        return;
    }
    for (const auto& camera : cameras_) {
        if (camera.second && !camera.second->isActive()) {
            logic_->unassignCamera(camera.second->trackableId());
        }
    }
}

void Processor::debugStartCameraFollowing() {
    const Lock lock(mutex_);
    if (cameras_.empty()) {
        getLogger().warnStream() << "Cannot test the camera following: no active cameras";
        return;
    }
    // The first entry in the map's order is taken. The reference points into cameras_, so it
    // relies on the lock held until the end of the method.
    const std::shared_ptr<ControlInterface>& camera = cameras_.begin()->second;
    camera->setActive(true);
    if (!logic_) {
        getLogger().warnStream() << "Process control does not exist";
        return;
    }
    if (!logic_->assignCamera(varnello::pellin::TrackableID(ProcessorControlLogicInterface::TEST_TRACKABLE),
                              camera.get())) {
        getLogger().warnStream() << "Camera assignment failed";
    }
}

}  // namespace ptz_camera
