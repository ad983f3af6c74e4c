/*
 * Holds the shared state of one camera connection: configuration, device information, last error,
 * last pan/tilt/zoom status and the time of the last request. config_mutex_ guards configuration
 * and device information, state_mutex_ the flags and the last status and position, error_mutex_
 * the last error and the emission of status reports. Readers get copies, so they work on them
 * without a lock. signalLastPtzStatus takes the state and config locks, one after the other, while
 * holding error_mutex_; code that takes error_mutex_ while holding either of them could deadlock.
 */
#include <camera_ptz/camera/ControlInterface.h>

#include <limits>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

namespace ptz_camera {

namespace {

// write_json writes each value as a string, so a pan of 1.5 appears in quotes, as "1.5".
std::string compactJson(const boost::property_tree::ptree& tree) {
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, false);
    return out.str();
}

}  // namespace

std::string moveStatusName(MoveStatus status) {
    // Switching on the int lets a value outside the enumerators, and UNKNOWN itself, end in the
    // default branch.
    switch (static_cast<int>(status)) {
    case IDLE:
        return "IDLE";
    case MOVING:
        return "MOVING";
    default:
        return "UNKNOWN";
    }
}

std::string ControlInterface::DeviceInfo::serializeToJson(const std::string& ip) const {
    boost::property_tree::ptree tree;
    tree.put("ip", ip);
    boost::property_tree::ptree& info = tree.put_child("device_info", boost::property_tree::ptree());
    info.put("manufacturer", manufacturer);
    info.put("model", model);
    info.put("firmware_ver", firmware_ver);
    info.put("hw_id", hw_id);
    info.put("ser_num", ser_num);
    // Elements with an empty key become a JSON array: URLs a and b give ["a","b"]. An empty list
    // is left out because an empty tree would be written as an empty string, not as [].
    if (!video_stream_urls.empty()) {
        boost::property_tree::ptree urls;
        for (const std::string& url : video_stream_urls) {
            urls.push_back({std::string(), boost::property_tree::ptree(url)});
        }
        tree.add_child("video_stream_url", urls);
    }
    return compactJson(tree);
}

ControlInterface::ControlInterface() : ControlInterface(CameraConfig()) {}

ControlInterface::ControlInterface(const CameraConfig& cfg) : ControlInterface(cfg, &std::chrono::system_clock::now) {}

// Members are initialised in declaration order, so clock_ has to be declared ahead of
// last_point_time_, whose first value comes from calling it.
ControlInterface::ControlInterface(const CameraConfig& cfg, Clock clock)
    : config_(cfg), clock_(std::move(clock)), model_data_(std::make_shared<const ModelData>()),
      last_point_time_(clock_()), pan_last_(NOTHING_ACCEPTED), tilt_last_(NOTHING_ACCEPTED),
      zoom_last_(NOTHING_ACCEPTED), target_x_last_(NOTHING_ACCEPTED), target_y_last_(NOTHING_ACCEPTED) {}

ControlInterface::~ControlInterface() = default;

void ControlInterface::setConfig(const CameraConfig& cfg) {
    const std::lock_guard<std::mutex> lock(config_mutex_);
    config_ = cfg;
}

std::string ControlInterface::cameraModelName() {
    const DeviceInfo info = deviceInfoCopy();
    return info.manufacturer + " " + info.model + " " + info.firmware_ver;
}

PtzCameraState ControlInterface::lastError() {
    const std::lock_guard<std::mutex> lock(error_mutex_);
    return last_error_;
}

bool ControlInterface::isStarted() {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    return started_;
}

bool ControlInterface::isActive() {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    return active_;
}

void ControlInterface::setActive(bool active) {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    active_ = active;
}

// Tries back to back without a pause and stops at the first success; with zero attempts it returns
// false without trying at all.
bool ControlInterface::activatePtzCamera(std::size_t attempts, const CameraConfig& cfg) {
    for (std::size_t i = 0; i < attempts; ++i) {
        if (activatePtzCamera(cfg)) {
            return true;
        }
    }
    return false;
}

void ControlInterface::ptzInfo(MoveStatus& panTiltStatus, MoveStatus& zoomStatus, PanTilt& position) {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    panTiltStatus = pan_tilt_status_;
    zoomStatus = zoom_status_;
    position = ptz_position_;
}

// ptz_position_ is kept, so ptzInfo still hands out the last position, now with both statuses
// UNKNOWN.
void ControlInterface::ptzInfoInvalidate() {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    pan_tilt_status_ = UNKNOWN;
    zoom_status_ = UNKNOWN;
}

std::size_t ControlInterface::requestCount() { return request_count_.load(); }

PtzCameraState ControlInterface::storeLastError(int code, const std::string& message, const std::string& details) {
    const std::lock_guard<std::mutex> lock(error_mutex_);
    // Empty details keep the previous text: after a call with details A, a call without details
    // reports A again under the new code.
    if (!details.empty()) {
        last_state_text_ = details;
    }
    last_error_ = {code, message, last_state_text_};
    return last_error_;
}

void ControlInterface::signalLastPtzStatus() {
    // Held through the emission, so that the reports of one camera never interleave.
    const std::lock_guard<std::mutex> lock(error_mutex_);
    MoveStatus panTilt = UNKNOWN;
    MoveStatus zoom = UNKNOWN;
    PanTilt position;
    {
        const std::lock_guard<std::mutex> state(state_mutex_);
        panTilt = pan_tilt_status_;
        zoom = zoom_status_;
        position = ptz_position_;
    }
    boost::property_tree::ptree tree;
    tree.put("ip", configCopy().ip);
    tree.put("ptz_state.pan", position.pan);
    tree.put("ptz_state.tilt", position.tilt);
    tree.put("ptz_state.zoom", position.zoom);
    tree.put("ptz_state.pan_tilt_state", static_cast<int>(panTilt));
    tree.put("ptz_state.zoom_state", static_cast<int>(zoom));
    PtzCameraState report;
    report.code = 0;
    report.details = compactJson(tree);
    // error_mutex_ is not recursive, so a slot run within this emission must not call lastError or
    // storeLastError on this camera.
    camera_state_signal_(StateReport(this, report));
}

varnello::ytl::Connection ControlInterface::connectToCameraStateUpdate(const std::function<void(StateReport)>& slot) {
    return camera_state_signal_.connect(slot);
}

std::chrono::system_clock::time_point ControlInterface::lastRequestTime() const {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(last_request_ticks_.load()));
}

// Kept as a bare tick count, which needs no mutex here; lastRequestTime rebuilds the time from it
// in system_clock units.
void ControlInterface::setLastRequestTime(std::chrono::system_clock::time_point time) {
    last_request_ticks_.store(time.time_since_epoch().count());
}

void ControlInterface::updatePose(const CameraConfig& cfg) {
    const std::lock_guard<std::mutex> lock(config_mutex_);
    config_.pose = cfg.pose;
}

CameraConfig ControlInterface::configCopy() const {
    const std::lock_guard<std::mutex> lock(config_mutex_);
    return config_;
}

ControlInterface::DeviceInfo ControlInterface::deviceInfoCopy() const {
    const std::lock_guard<std::mutex> lock(config_mutex_);
    return device_info_;
}

void ControlInterface::setDeviceInfo(const DeviceInfo& info) {
    const std::lock_guard<std::mutex> lock(config_mutex_);
    device_info_ = info;
}

// Changes only the configuration held here; a later setConfig replaces these values with those of
// its argument.
void ControlInterface::setSoftwareHome(double pan, double tilt, double zoom) {
    const std::lock_guard<std::mutex> lock(config_mutex_);
    config_.control.home_pan = pan;
    config_.control.home_tilt = tilt;
    config_.control.home_zoom = zoom;
}

}  // namespace ptz_camera
