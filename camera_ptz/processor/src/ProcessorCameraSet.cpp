// Editing the camera set at run time (AddCamera, EditCamera, RemoveCamera, AddCameraCalibration)
// and the listings. Every check comes before the first change, so a refused edit leaves the set as
// it was; a camera that leaves the set is released from the assignment, disconnected and shut down
// before it goes. All under the processor lock; the changes are in memory until finalize.

#include <camera_ptz/processor/Processor.h>

#include <camera_ptz/processor/ProcessorLogger.h>

#include <sstream>
#include <stdexcept>

#include <camera_ptz/processor/CommandReaders.h>
#include <camera_ptz/processor/CommandReplies.h>
#include <core/TransformManager.h>
#include <settings_manager/Utf8.h>

namespace ptz_camera {

namespace {

namespace js = varnello::json;

std::string nameOf(const js::JsonClientCameraConfig& json) { return json.config_.name(); }
std::string ipOf(const js::JsonClientCameraConfig& json) { return json.config_.ip(); }

// A credential the edit leaves out, or sends again with its current value, is no change;
// modifyCamera uses this to decide whether the edit must wait for a pending activation.
bool credentialsChange(const js::JsonClientCameraConfig& json, const CameraConfig& current) {
    const js::JsonCameraConfig& c = json.config_;
    return (c.is_user_name() && c.user_name() != current.user_name) ||
           (c.is_password() && c.password() != current.password);
}

[[noreturn]] void refuseEdit(const Logger& logger, const std::string& text) {
    logger.errorStream() << loggedText(text);
    throw std::runtime_error(text);
}

constexpr const char* WAIT_FOR_ACTIVATION = "Wait until the previous camera activation attempt finishes.";

}  // namespace

// A name is foreign when it is the world tag, or when a frame of that name exists that no camera
// in the set bears and that is not queued for deletion.
bool Processor::isForeignFrame(const std::string& name) const {
    if (name == WORLD_TO_FRAME_TAG) {
        return true;
    }
    std::wstring frame;
    try {
        frame = varnello::fromUtf8(name);
    } catch (const std::range_error&) {
        return false;  // names no frame
    }
    if (!transforms_.hasFrame(frame)) {
        return false;
    }
    // insertCamera and modifyCamera hold this mutex when they hand this check to
    // validateCameraName, so it must stay re-entrant for the thread that owns it.
    const Lock lock(mutex_);
    for (const auto& camera : cameras_) {
        if (camera.second->configCopy().name == name) {
            return false;
        }
    }
    // A removed or renamed camera's frame, deleted at the next save.
    return framesToRemove_.count(name) == 0;
}

// Queues the old frame only on a real rename: "gate" to "yard" queues "gate", while "gate" to
// "gate" queues nothing and so keeps the frame of a camera still in use.
void Processor::leaveName(const std::string& name, const std::string& newName) {
    if (newName != name) {
        framesToRemove_.insert(name);
    }
}

// The set is keyed by address, so a name needs a scan. exceptIp leaves out the camera being
// edited, which may keep its own name. The caller must hold the processor lock for as long as it
// uses the returned iterator.
ControlHost::Cameras::iterator Processor::findByName(const std::string& name, const std::string& exceptIp) {
    for (auto camera = cameras_.begin(); camera != cameras_.end(); ++camera) {
        if (camera->first != exceptIp && camera->second->configCopy().name == name) {
            return camera;
        }
    }
    return cameras_.end();
}

// The caller holds the processor lock and passes a valid iterator, which is dead on return. The
// name's frame is not queued here; callers that give up the name do that themselves.
void Processor::retireCamera(Cameras::iterator camera) {
    // This copy keeps the driver alive past the erase; an activation run that copied the map may
    // keep it alive longer still.
    const std::shared_ptr<ControlInterface> driver = camera->second;
    const varnello::pellin::TrackableID followed = driver->trackableId();
    // An id of 0 is treated as following nothing, so there is no assignment to release. The logic
    // may also be absent, when its construction failed or the destructor has already taken it.
    if (logic_ && followed != varnello::pellin::TrackableID(0)) {
        logic_->unassignCamera(followed);
    }
    // Disconnecting comes before the shutdown, so reports the driver makes while shutting down no
    // longer pass through this connection to the owner's listeners.
    disconnectState(camera->first);
    driver->shutDown(false);
    cameras_.erase(camera);
}

// One lock spans the checks and the change, so no other command can take the name or the address
// in between. A foreign name throws; an address held by another camera, or a driver that cannot be
// made, returns false.
bool Processor::insertCamera(const CameraConfig& config) {
    const Lock lock(mutex_);
    validateCameraName("AddCamera", config.name, [this](const std::string& name) { return isForeignFrame(name); });
    const auto sameName = findByName(config.name, std::string());
    // With "gate" at address A, adding "gate" at A or at a free B replaces it, since the lookups
    // meet or the address is free. Adding "yard" at A finds another camera's address and is
    // refused.
    const auto sameIp = cameras_.find(config.ip);
    bool inserted = false;
    // An address that another camera holds refuses the camera; the camera of the same name is
    // replaced only once the new driver exists.
    if (sameIp == cameras_.end() || sameIp == sameName) {
        const std::shared_ptr<ControlInterface> driver = createCameraControl(config);
        if (driver) {
            if (sameName != cameras_.end()) {
                retireCamera(sameName);
            }
            // Must follow the retirement: when the replaced camera has the same address, its entry
            // would still occupy the key and emplace would insert nothing.
            inserted = cameras_.emplace(config.ip, driver).second;
        }
    }
    getLogger().debugStream() << "Processor::insertCamera:" << cameras_.size() << ":" << loggedText(config.name) << ":"
                              << loggedText(config.ip) << ":" << (inserted ? 1 : 0);
    activationPending_ = inserted;
    return inserted;
}

// Returns false for an unknown address, a name or new address already in use, or a driver that
// cannot be made; throws for a foreign name or when a pending activation stands in the way. newIp
// matters only when isNewIp is set, apart from the logging.
bool Processor::modifyCamera(const js::JsonClientCameraConfig& json, bool isNewIp, const std::string& newIp) {
    const std::string ip = ipOf(json);
    const std::string name = nameOf(json);
    getLogger().debugStream() << "Processor::modifyCamera:isNewIP:'" << (isNewIp ? 1 : 0) << "':new ip:'"
                              << loggedText(newIp) << "':ip:'" << loggedText(ip) << "':name:'" << loggedText(name)
                              << "'";
    const Lock lock(mutex_);
    const auto camera = cameras_.find(ip);
    if (camera == cameras_.end()) {
        getLogger().debugStream() << "Processor::modifyCamera:" << cameras_.size()
                                  << ":Cannot find camera by ip:" << loggedText(ip) << ":name:" << loggedText(name);
        return false;
    }
    // Kept as the state before the edit: the credentials and the old name are compared against it
    // after the changes are worked out.
    const CameraConfig current = camera->second->configCopy();
    if (json.config_.is_name()) {
        if (findByName(name, ip) != cameras_.end()) {
            getLogger().debugStream() << "Processor::modifyCamera:Duplicate by name:" << loggedText(name) << ":"
                                      << loggedText(ip);
            return false;
        }
        validateCameraName("EditCamera", name, [this](const std::string& frame) { return isForeignFrame(frame); });
    }
    // The edit is applied to a copy, so a refusal further down leaves the driver's own
    // configuration untouched.
    CameraConfig changed = current;
    changed.fromJsonClientCameraConfig(json);
    if (isNewIp) {
        if (activationPending_) {
            throw std::runtime_error(WAIT_FOR_ACTIVATION);
        }
        // The camera being edited is in the set as well, so a new address equal to its current one
        // also counts as a duplicate.
        if (cameras_.count(newIp) != 0) {
            getLogger().debugStream() << "Processor::modifyCamera:Duplicate by new ip:" << loggedText(name) << ":"
                                      << loggedText(newIp);
            return false;
        }
        changed.ip = newIp;
        // An address change needs a new driver. It is made before the old one is retired, so a
        // failure here leaves the old camera in the set.
        const std::shared_ptr<ControlInterface> driver = createCameraControl(changed);
        if (!driver) {
            return false;
        }
        leaveName(current.name, changed.name);
        retireCamera(camera);
        // Cannot collide: newIp was found free above, and the lock has been held since.
        cameras_.emplace(newIp, driver);
        getLogger().debugStream() << "Processor::modifyCamera:successfully modified:" << loggedText(name) << ":"
                                  << loggedText(newIp);
        activationPending_ = true;
        return true;
    }
    // Without a new address, only changed credentials have to wait; a rename, for example, goes
    // through while an activation is pending.
    if (credentialsChange(json, current) && activationPending_) {
        throw std::runtime_error(WAIT_FOR_ACTIVATION);
    }
    leaveName(current.name, changed.name);
    // Set for every accepted edit, even a plain rename. launchOneCameraActivation does nothing
    // without it; with it, the camera is shut down and activated again.
    activationPending_ = true;
    camera->second->setConfig(changed);
    getLogger().debugStream() << "Processor::modifyCamera:successfully modified:isNewIP:'0':new ip:'"
                              << loggedText(newIp) << "':ip:'" << loggedText(ip) << "':name:'" << loggedText(name)
                              << "'";
    return true;
}

// Parses, validates, changes the set and then, if asked, saves and activates. With activate false
// the change stays in memory and the activation stays pending for a later call.
void Processor::editCamera(const boost::property_tree::ptree& params, bool activate) {
    const js::JsonClientCameraConfig json = populateEditCamera(params);
    validateEditCameraParameters(json);
    const std::string name = nameOf(json);
    const std::string ip = ipOf(json);
    const std::string prefix = "EditCamera: name'" + name + "', ip:'" + ip + "'";
    std::string activateIp = ip;
    if (json.config_.is_new_ip()) {
        const std::string newIp = json.config_.new_ip();
        // A new address that is sent but empty is refused, not taken as absent; otherwise the edit
        // would silently become one in place.
        if (newIp.empty()) {
            refuseEdit(getLogger(), prefix + " has an empty new ip, cannot be updated");
        }
        // A refused move changed nothing: an activation pending for another edit stays pending.
        if (!modifyCamera(json, true, newIp)) {
            refuseEdit(getLogger(), "EditCamera: name'" + name + "', ip:'" + ip + "', new_ip:'" + newIp +
                                        "' was not defined with this ip, or had name defined already, or has a "
                                        "duplicate with new ip, cannot be updated");
        }
        // The moved camera is now stored under the new address, and the activation looks it up by
        // that key.
        activateIp = newIp;
    } else if (!modifyCamera(json, false, std::string())) {
        refuseEdit(getLogger(),
                   prefix + " was not defined with this ip, or had name defined already, cannot be updated");
    }
    if (activate) {
        saveCameraConfiguration();
        // Blocks until the run ends or the processor closes. The run works on another thread and
        // takes the processor lock, so this must not be called with that lock held; modifyCamera
        // has released it by now.
        launchOneCameraActivation(activateIp);
    }
}

bool Processor::removeCamera(const std::string& ip) {
    const Lock lock(mutex_);
    const auto camera = cameras_.find(ip);
    if (camera == cameras_.end()) {
        getLogger().debugStream() << "Processor::removeCamera:" << cameras_.size()
                                  << ":Cannot find camera by ip:" << loggedText(ip);
        return false;
    }
    // Copied before retireCamera, which erases the entry.
    const std::string name = camera->second->configCopy().name;
    getLogger().debugStream() << "Processor::removeCamera:removing camera:" << loggedText(ip) << ":"
                              << loggedText(name);
    // Once queued, the frame no longer counts as foreign, so a new camera may take the name before
    // the next save.
    framesToRemove_.insert(name);
    retireCamera(camera);
    getLogger().debugStream() << "Processor::removeCamera:successfully removed:" << loggedText(ip);
    return true;
}

// Updates the pose on the existing driver without marking an activation pending, so the camera is
// neither shut down nor reconnected.
bool Processor::modifyCameraPose(const CameraConfig& config) {
    const Lock lock(mutex_);
    const auto camera = cameras_.find(config.ip);
    if (camera == cameras_.end()) {
        getLogger().debugStream() << "Processor::modifyCameraPose:" << cameras_.size()
                                  << ": Cannot find camera by ip=" << loggedText(config.ip);
        return false;
    }
    camera->second->updatePose(config);
    getLogger().debugStream() << "Processor::modifyCameraPose:" << cameras_.size()
                              << ": Successfully modified ip=" << loggedText(config.ip);
    return true;
}

// Only parses; the set is not touched. The log line carries name and address but leaves out the
// credentials.
CameraConfig Processor::populateCamera(const Params& params) const {
    CameraConfig config;
    config.jsonLoadAddCamera(params);
    getLogger().debugStream() << "Processor::populateCamera:finish:" << loggedText(config.name) << ":"
                              << loggedText(config.ip);
    return config;
}

CameraConfig Processor::populateCameraCalibration(const Params& params) const {
    CameraConfig config;
    config.jsonLoadAddCameraCalibration(params);
    getLogger().debugStream() << "Processor::populateCameraCalibration finished ip=" << loggedText(config.ip);
    return config;
}

js::JsonClientCameraConfig Processor::populateEditCamera(const boost::property_tree::ptree& params) const {
    js::JsonClientCameraConfig json;
    // get_child throws when the camera tag is absent, so a malformed command ends here, before any
    // check or change.
    json.load(params.get_child(PTZ_CAMERA_TAG));
    return json;
}

// Absent parameters give an empty address, while parameters without the ip key make get throw.
std::string Processor::populateRemoveCamera(const Params& params) const {
    if (!params) {
        return std::string();
    }
    getLogger().debugStream() << "Processor::populateRemoveCamera:start";
    const std::string ip = params->get<std::string>(js::ip_name);
    getLogger().debugStream() << "Processor::populateRemoveCamera:finish:'" << loggedText(ip) << "'";
    return ip;
}

// Holds the lock for the whole listing, so the reply shows the set at one moment. An empty set
// gives "result": [], and two cameras give two objects with one comma between them.
std::string Processor::getCamerasJson() const {
    const Lock lock(mutex_);
    std::string reply = "{\"reply\": \"OK\",\"result\": [";
    bool first = true;
    for (const auto& camera : cameras_) {
        if (!first) {
            reply += ",";
        }
        first = false;
        // The camera JSON never carries the password.
        reply += "{" + camera.second->configCopy().getCameraJson() + "}";
    }
    return reply + "]}";
}

std::string Processor::getCameraModelsJson() const { return cameraModelsReply(cameraModelsJson_); }

// A command that names no camera gets the OK reply at once. One that does must name a camera that
// is in the set and started, or the reply says it was not found and the result is false.
bool Processor::setJsonReply(const Params& params, std::string& reply) {
    if (params && params->find(js::ip_name) != params->not_found()) {
        const std::string ip = params->get<std::string>(js::ip_name);
        // getCamera releases the lock before returning; the shared pointer keeps the driver valid
        // for the next test even if the camera is removed meanwhile.
        const std::shared_ptr<ControlInterface> camera = getCamera(ip);
        if (!camera || !camera->isStarted()) {
            reply = cameraNotFoundReply(ip);
            return false;
        }
    }
    reply = ptzOkReply();
    return true;
}

}  // namespace ptz_camera
