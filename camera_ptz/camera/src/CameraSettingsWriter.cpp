// The one writer of the PTZ cameras into the settings (saveCameraSettings) and the camera's
// elements it writes, and the command texts built as the same element; with the reader, the only
// units of this library that touch the settings store.

#include <camera_ptz/camera/CameraConfigLoader.h>

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <camera_ptz/camera/CameraLogger.h>
#include <camera_ptz/camera/PasswordSeal.h>
#include <core/TransformManager.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>

namespace ptz_camera {

namespace js = varnello::json;
using varnello::SettingsManager;
using varnello::utils::SettingsPathManager;

// Writes the camera at the settings cursor, under the same keys that readElement reads back. The
// form decides only how the password is stored; everything else is written identically for the
// settings and for a command.
void CameraConfig::writeElement(SettingsManager& settings, PasswordForm form) const {
    std::string stored = password;
    if (form == PasswordForm::Sealed) {
        std::string failure;
        const boost::optional<std::string> sealed = sealPassword(password, passwordKeyFile(), failure);
        if (!sealed) {
            // Never in the clear: the camera is refused at the next load until a password is given.
            ptzLogger().errorStream() << "CameraConfig::savePTZCamera:" << name
                                      << ": the password is not saved: " << failure;
        }
        // A failed seal writes an empty password, which readElement treats as a missing mandatory
        // key.
        stored = sealed ? *sealed : std::string();
    }
    settings.set(js::name_name, name);
    settings.set(js::type_name, cameraApiTypeToString(type));
    settings.set(js::user_name_name, user_name);
    settings.set(js::password_name, stored);
    settings.set(js::ip_name, ip);
    settings.set(js::camera_model_name, camera_model);
    settings.set(js::video_url_name, video_url);
    settings.set(js::activation_url_name, activation_url);
    settings.set(js::counter_clockwise_rotation_name, counter_clockwise);
    settings.set(js::custom_name, custom);
    // Without a zone no element is written, and the reader then leaves fov empty.
    if (fov) {
        const SettingsPathManager element(settings, js::fov_name);
        fov->save(settings);
    }
    {
        // The path manager moves the cursor only for this block, so the home keys land inside the
        // control element, where readHome looks for them.
        const SettingsPathManager element(settings, js::CONTROL_TAG);
        settings.set(js::home_pan_name, control.home_pan);
        settings.set(js::home_tilt_name, control.home_tilt);
        settings.set(js::home_zoom_name, control.home_zoom);
    }
    ptzLogger().debugStream() << "CameraConfig::savePTZCamera:" << name << ":" << ip;
}

void CameraConfig::savePTZCamera(SettingsManager& settings) const { writeElement(settings, PasswordForm::Sealed); }

// Writes the element, but hands the pose to the transform manager instead of the settings;
// saveCameraSettings stores the poses later with storeTransforms. The zone's origin is refreshed
// last, even when the pose was refused, which is why this method is not const.
void CameraConfig::save(SettingsManager& settings, varnello::TransformManager& transforms) {
    savePTZCamera(settings);
    try {
        transforms.setTransform(varnello::fromUtf8(name), varnello::fromUtf8(WORLD_TO_FRAME_TAG), pose, 0);
    } catch (const std::range_error& failure) {
        // A name that is no UTF-8 names no frame: the camera is written, its pose is not.
        ptzLogger().errorStream() << "CameraConfig::save:" << name << " -- ERROR storing transform: " << failure.what();
    }
    setSectorFOVOrigin();
}

// Writes the frame names and the pose that loadTransform reads. That method warns when the first
// frame is not the camera's name or the second is not the world frame, so both must stay as they
// are here.
void CameraConfig::saveTransform(SettingsManager& settings) const {
    settings.set(FROM_FRAME_TAG, name);
    settings.set(TO_FRAME_TAG, std::string(WORLD_TO_FRAME_TAG));
    varnello::setPose(settings, pose);
    ptzLogger().debugStream() << "CameraConfig::saveTransform:" << name << ":" << ip;
}

// Camera and transform are siblings under the current cursor. Each block ends its path manager
// before the next begins, otherwise the transform would be nested inside the camera element.
void CameraConfig::writeAddCamera(SettingsManager& settings, PasswordForm form) const {
    {
        const SettingsPathManager element(settings, PTZ_CAMERA_TAG);
        writeElement(settings, form);
    }
    {
        const SettingsPathManager element(settings, TRANSFORM_TAG);
        saveTransform(settings);
    }
    ptzLogger().debugStream() << "CameraConfig::saveAddCamera:" << name << ":" << ip;
}

void CameraConfig::saveAddCamera(SettingsManager& settings) const { writeAddCamera(settings, PasswordForm::Plain); }

// Builds the parameters in a temporary settings object, wraps them in a command envelope and
// returns single-line JSON. The returned text carries the plain password for an added camera; the
// logged copy does not.
std::string CameraConfig::commandText(const std::string& id, const char* logTitle) const {
    SettingsManager params;
    {
        const SettingsPathManager element(params, "params");
        if (id == "RemoveCamera") {
            // Removal carries the address alone; any other id gets the full camera and its
            // transform.
            params.set(js::ip_name, ip);
        } else {
            writeAddCamera(params, PasswordForm::Plain);
        }
    }
    boost::property_tree::ptree envelope;
    envelope.put("group", "PTZ");
    envelope.put("command.id", id);
    // The dereference relies on both branches above having written at least one key under
    // "params".
    envelope.put_child("command.params", *params.getChildOptional("params"));
    std::ostringstream out;
    boost::property_tree::write_json(out, envelope, false);
    // The password is erased from a copy, so the envelope itself stays whole. A RemoveCamera
    // command has no camera element, and the optional lookup skips the step.
    boost::property_tree::ptree shown = envelope;
    if (auto camera = shown.get_child_optional(std::string("command.params.") + PTZ_CAMERA_TAG)) {
        camera->erase(js::password_name);
    }
    std::ostringstream logged;
    boost::property_tree::write_json(logged, shown, false);
    ptzLogger().debugStream() << logTitle << logged.str();
    return out.str();
}

// Replaces the whole stored camera list. The cameras are taken by value because save changes them.
bool saveCameraSettings(SettingsManager& settings, varnello::TransformManager& transforms,
                        std::vector<CameraConfig> cameras) {
    settings.pathSetRoot(SettingsManager::DEFAULT_ROOT);
    // The old entries go first, otherwise a shorter list would leave stale cameras behind: saving
    // two over three would keep the third. An empty list thus removes them all.
    settings.deletePath(SETTINGS_SENSORS_PTZ_CAMERA_TAG);
    {
        const SettingsPathManager sensors(settings, SETTINGS_SENSORS_TAG);
        int written = 0;
        for (CameraConfig& camera : cameras) {
            const SettingsPathManager entry(settings, PTZ_CAMERA_TAG, written++);
            camera.save(settings, transforms);
        }
    }
    ptzLogger().debugStream() << "saveCameraSettings:" << cameras.size();
    // Runs after the loop, since each save only registers its pose with the transform manager. On
    // failure the camera elements have already been written to the settings object.
    if (transforms.storeTransforms(settings, true) != varnello::TransformManager::Success) {
        ptzLogger().errorStream() << "storeTransforms failed";
        return false;
    }
    return true;
}

}  // namespace ptz_camera
