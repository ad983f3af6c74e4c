// The processor's slots and its forwarding into the control logic, always under the processor lock
// (the republished trackables are emitted after it is released); the cameras' views the logic asks
// for; writing the cameras into the settings.

#include <camera_ptz/processor/Processor.h>

#include <camera_ptz/processor/ProcessorLogger.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include <camera_ptz/camera/CameraConfigLoader.h>
#include <core/TransformManager.h>
#include <settings_manager/Utf8.h>

namespace ptz_camera {

void Processor::slotTrackableMap(const varnello::pellin::TrackableValuesMap& trackables) {
    boost::optional<varnello::pellin::CameraTrackableValuesMap> published;
    ProcessorControlLogicInterface* logic = nullptr;
    {
        const Lock lock(mutex_);
        if (!logic_) {
            return;
        }
        logic = logic_.get();
        published = logic->trackableStateUpdate(trackables);
    }
    // Emitted without the lock: the slot (the pipeline's flatbuffers frame) may take long or send a
    // command, and the commands, the timing thread and the worker need the lock. The logic lives
    // until the destructor, which the owner calls once it has disconnected this slot. The maps keep
    // the order of the updates while one thread delivers them (the pipeline's regulator does).
    logic->publishTrackableCamera(*published);
}

void Processor::slotContainedTrackables(const ProcessorControlLogicInterface::ContainedTrackablesMap& contained) {
    const Lock lock(mutex_);
    if (logic_ && controlEnabled_) {
        logic_->containedTrackablesUpdate(contained);
    }
}

void Processor::slotDeletions(const std::vector<varnello::pellin::TrackableID>& deletions) {
    const Lock lock(mutex_);
    if (logic_ && controlEnabled_) {
        logic_->deletions(deletions);
    }
}

void Processor::slotEventZoneViolations(const varnello::pellin::EventZoneViolation& violation,
                                        varnello::pellin::CameraFollow follow) {
    const Lock lock(mutex_);
    if (logic_ && controlEnabled_) {
        logic_->zoneViolation(violation, follow);
    }
}

void Processor::slotRuleChange(const varnello::pellin::RuleTable& rules) {
    const Lock lock(mutex_);
    if (logic_) {
        logic_->rulesUpdate(rules);
    }
}

void Processor::slotCameraTimingChange(const varnello::pellin::CameraTiming& timing) {
    try {
        createExecutor(timing);
    } catch (const std::exception& error) {
        getLogger().errorStream() << "Camera timing not applied: " << error.what();
    }
}

void Processor::createExecutor(const varnello::pellin::CameraTiming& timing) {
    const Lock lock(mutex_);
    if (logic_) {
        logic_->createExecutor(timing);
    }
}

void Processor::test(const std::vector<varnello::pellin::TrackableID>& ids, bool insert) {
    const Lock lock(mutex_);
    if (logic_) {
        logic_->test(ids, insert);
    }
}

void Processor::assignCameras() {
    const Lock lock(mutex_);
    if (logic_) {
        logic_->assignCameras();
    }
}

bool Processor::assignCameras(const GiveUp& giveUp) {
    const std::unique_lock<std::recursive_mutex> lock = lockUnlessGivenUp(mutex_, giveUp);
    if (!lock.owns_lock()) {
        return false;
    }
    if (logic_) {
        logic_->assignCameras();
    }
    return true;
}

bool Processor::getControlEnabled() {
    const Lock lock(mutex_);
    return controlEnabled_;
}

void Processor::setControlEnabled(bool enabled) {
    const Lock lock(mutex_);
    controlEnabled_ = enabled;
    if (!logic_) {
        return;
    }
    if (enabled) {
        logic_->start();
    } else {
        logic_->reset();
    }
}

void Processor::enableManualMode(bool manual) {
    const Lock lock(mutex_);
    manualMode_ = manual;
}

bool Processor::manualMode() const {
    const Lock lock(mutex_);
    return manualMode_;
}

Processor::Cameras Processor::activeCameras() {
    const Lock lock(mutex_);
    Cameras active;
    for (const auto& camera : cameras_) {
        if (camera.second->isActive() && camera.second->isStarted()) {
            active.insert(camera);
        }
    }
    return active;
}

bool Processor::hasInactiveCamera() {
    const Lock lock(mutex_);
    for (const auto& camera : cameras_) {
        if (camera.second->isStarted() && !camera.second->isActive()) {
            return true;
        }
    }
    return false;
}

bool Processor::hasUnassignedCamera() {
    const Lock lock(mutex_);
    for (const auto& camera : cameras_) {
        if (camera.second->isStarted() && camera.second->trackableId() == varnello::pellin::TrackableID(0)) {
            return true;
        }
    }
    return false;
}

void Processor::removeLeftFrames(varnello::TransformManager& transforms) {
    for (const std::string& name : framesToRemove_) {
        if (findByName(name, std::string()) != cameras_.end()) {
            continue;  // taken again: the camera's save below writes its frame
        }
        try {
            transforms.removeFrame(varnello::fromUtf8(name));
        } catch (const std::range_error&) {
            // A name that is no UTF-8 named no frame.
        }
    }
    framesToRemove_.clear();
}

void Processor::finalize(varnello::TransformManager& transforms, varnello::SettingsManager& settings) {
    const Lock lock(mutex_);
    getLogger().debugStream() << "Processor::finalize:start:" << cameras_.size();
    removeLeftFrames(transforms);
    std::vector<CameraConfig> configs;
    configs.reserve(cameras_.size());
    for (const auto& camera : cameras_) {
        if (camera.second) {
            configs.push_back(camera.second->configCopy());
        }
    }
    if (!saveCameraSettings(settings, transforms, std::move(configs))) {
        getLogger().errorStream() << "ERROR: storeTransforms failed";
        throw std::runtime_error("finalize: storeTransforms failed");
    }
    getLogger().debugStream() << "Processor::finalize:finish:" << cameras_.size();
}

}  // namespace ptz_camera
