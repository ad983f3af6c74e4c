#pragma once

// One PTZ camera's configuration record, its element of the settings section "Sensors.PTZCamera",
// its pose kept as the transform from the camera's frame to "world", and its conversions to and
// from the camera JSON. The stored password is sealed (PasswordSeal.h): it never reaches the
// settings in the clear, a log line or the client camera JSON. Plain values without locks: one
// thread at a time per record and settings cursor.

#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <camera_ptz/camera/CameraType.h>
#include <camera_ptz/camera/JsonCameraConfig.h>
#include <core/Pose.h>

namespace varnello {
class SettingsManager;
class TransformManager;
}  // namespace varnello

namespace ptz_camera {

extern const char* const SETTINGS_SENSORS_TAG;             // "Sensors"
extern const char* const PTZ_CAMERA_TAG;                   // "PTZCamera"
extern const char* const SETTINGS_SENSORS_PTZ_CAMERA_TAG;  // "Sensors.PTZCamera"
extern const char* const WORLD_TO_FRAME_TAG;               // "world"
extern const char* const TRANSFORM_TAG;                    // "Transform"
extern const char* const FROM_FRAME_TAG;                   // "fromFrameName"
extern const char* const TO_FRAME_TAG;                     // "toFrameName"

/// The control-interface data of one camera; only the home position is loaded, stored and converted.
/// Older records held ten further unnamed doubles here, which nothing reads or writes: left out.
struct ControlInterfaceData {
    bool first_commanded_position = varnello::json::first_commanded_position_default;
    double control_loop_rate_hz = varnello::json::control_loop_rate_hz_default;
    double commanded_pan = varnello::json::commanded_pan_default;
    double commanded_tilt = varnello::json::commanded_tilt_default;
    double pan_min_mapped = varnello::json::pan_min_mapped_default;
    double pan_max_mapped = varnello::json::pan_max_mapped_default;
    double tilt_min_mapped = varnello::json::tilt_min_mapped_default;
    double tilt_max_mapped = varnello::json::tilt_max_mapped_default;
    double pan_min = varnello::json::pan_min_default;
    double pan_max = varnello::json::pan_max_default;
    double tilt_min = varnello::json::tilt_min_default;
    double tilt_max = varnello::json::tilt_max_default;
    double zoom_min = varnello::json::zoom_min_default;
    double zoom_max = varnello::json::MAX_ZOOM;
    bool use_position_control = varnello::json::use_position_control_default;
    double home_pan = varnello::json::home_pan_default;
    double home_tilt = varnello::json::home_tilt_default;
    double home_zoom = varnello::json::home_zoom_default;
};

struct CameraConfig {
    std::string name;
    CameraType type;
    std::string user_name;
    std::string password;
    std::string ip;
    std::string video_url = varnello::json::video_url_default;
    std::string activation_url = varnello::json::activation_url_default;
    std::string camera_model = varnello::json::camera_model_default;
    bool counter_clockwise = varnello::json::counter_clockwise_rotation_default;
    varnello::json::ZonePtr fov;
    varnello::Pose pose;
    std::string custom = varnello::json::custom_default;
    ControlInterfaceData control;

    /// Writes the camera element at the cursor, the password sealed.
    void savePTZCamera(varnello::SettingsManager& settings) const;
    /// savePTZCamera, the transform from the camera's frame to "world", the sector origin.
    void save(varnello::SettingsManager& settings, varnello::TransformManager& transforms);
    /// The "Transform" element at the cursor: the pose, a warning for frames other than the camera's
    /// and "world". Missing keys throw.
    void loadTransform(varnello::SettingsManager& settings);
    void saveTransform(varnello::SettingsManager& settings) const;
    /// A command parameter tree: "PTZCamera" read as a settings entry, then "Transform"; a warning
    /// and the pose unchanged when the transform cannot be read.
    void loadAddCamera(varnello::SettingsManager& settings);
    /// A command parameter tree: the password as the plain text the commands take.
    void saveAddCamera(varnello::SettingsManager& settings) const;

    /// Command texts of the "PTZ" group; their debug lines leave the password out.
    std::string jsonAddCamera() const;
    std::string jsonEditCamera() const;
    std::string jsonRemoveCamera() const;
    void loadFromJsonAddCamera(const std::string& text);
    void loadFromJsonEditCamera(const std::string& text) { loadFromJsonAddCamera(text); }
    /// Parameters that are not there throw std::invalid_argument.
    void jsonLoadAddCamera(const boost::optional<boost::property_tree::ptree>& params);
    void jsonLoadAddCameraCalibration(const boost::optional<boost::property_tree::ptree>& params);

    void fromJsonClientCameraConfig(const varnello::json::JsonClientCameraConfig& json);
    void fromJsonClientCameraCalibration(const varnello::json::JsonClientCameraConfig& json);
    /// Without the password; "custom" as it is (the writer escapes every text).
    varnello::json::JsonClientCameraConfig toJsonClientCameraConfig() const;
    std::string getCameraJson() const;
    void setSectorFOVOrigin();

private:
    enum class PasswordForm { Sealed, Plain };
    void writeElement(varnello::SettingsManager& settings, PasswordForm form) const;
    void writeAddCamera(varnello::SettingsManager& settings, PasswordForm form) const;
    std::string commandText(const std::string& id, const char* logTitle) const;
};

}  // namespace ptz_camera
