#include <camera_ptz/camera/CameraConfig.h>

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <camera_ptz/camera/CameraLogger.h>
#include <camera_ptz/camera/PasswordSeal.h>
#include <core/TransformManager.h>
#include <settings_manager/DocumentReader.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>
#include <zone_detector/Sector.h>

namespace ptz_camera {

const char* const SETTINGS_SENSORS_TAG = "Sensors";
const char* const PTZ_CAMERA_TAG = "PTZCamera";
const char* const SETTINGS_SENSORS_PTZ_CAMERA_TAG = "Sensors.PTZCamera";
const char* const WORLD_TO_FRAME_TAG = "world";
const char* const TRANSFORM_TAG = "Transform";
const char* const FROM_FRAME_TAG = "fromFrameName";
const char* const TO_FRAME_TAG = "toFrameName";

namespace js = varnello::json;
using varnello::SettingsManager;
using varnello::utils::SettingsPathManager;
namespace detection = varnello::filter::detection;

namespace {

// A command without parameters is refused instead of read through an empty optional.
void requireParameters(const boost::optional<boost::property_tree::ptree>& params) {
    if (!params) {
        throw std::invalid_argument("the camera command has no parameters");
    }
}

}  // namespace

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
    if (fov) {
        const SettingsPathManager element(settings, js::fov_name);
        fov->save(settings);
    }
    {
        const SettingsPathManager element(settings, js::CONTROL_TAG);
        settings.set(js::home_pan_name, control.home_pan);
        settings.set(js::home_tilt_name, control.home_tilt);
        settings.set(js::home_zoom_name, control.home_zoom);
    }
    ptzLogger().debugStream() << "CameraConfig::savePTZCamera:" << name << ":" << ip;
}

void CameraConfig::savePTZCamera(SettingsManager& settings) const { writeElement(settings, PasswordForm::Sealed); }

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

void CameraConfig::setSectorFOVOrigin() {
    if (fov && fov->type() == detection::Sector::TYPE_NAME) {
        static_cast<detection::Sector&>(*fov).setOrigin(pose.position().x(), pose.position().y());
    }
}

void CameraConfig::saveTransform(SettingsManager& settings) const {
    settings.set(FROM_FRAME_TAG, name);
    settings.set(TO_FRAME_TAG, std::string(WORLD_TO_FRAME_TAG));
    varnello::setPose(settings, pose);
    ptzLogger().debugStream() << "CameraConfig::saveTransform:" << name << ":" << ip;
}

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

std::string CameraConfig::commandText(const std::string& id, const char* logTitle) const {
    SettingsManager params;
    {
        const SettingsPathManager element(params, "params");
        if (id == "RemoveCamera") {
            params.set(js::ip_name, ip);
        } else {
            writeAddCamera(params, PasswordForm::Plain);
        }
    }
    boost::property_tree::ptree envelope;
    envelope.put("group", "PTZ");
    envelope.put("command.id", id);
    envelope.put_child("command.params", *params.getChildOptional("params"));
    std::ostringstream out;
    boost::property_tree::write_json(out, envelope, false);
    boost::property_tree::ptree shown = envelope;
    if (auto camera = shown.get_child_optional(std::string("command.params.") + PTZ_CAMERA_TAG)) {
        camera->erase(js::password_name);
    }
    std::ostringstream logged;
    boost::property_tree::write_json(logged, shown, false);
    ptzLogger().debugStream() << logTitle << logged.str();
    return out.str();
}

std::string CameraConfig::jsonAddCamera() const { return commandText("AddCamera", "CameraConfig::jsonAddCamera:\n"); }
std::string CameraConfig::jsonEditCamera() const {
    return commandText("EditCamera", "CameraConfig::jsonEditCamera:\n");
}
std::string CameraConfig::jsonRemoveCamera() const {
    return commandText("RemoveCamera", "CameraConfig::jsonRemoveCamera:\n");
}

void CameraConfig::loadFromJsonAddCamera(const std::string& commandText) {
    std::istringstream input(commandText);
    boost::property_tree::ptree tree;
    settings_manager::readJson(input, tree);
    jsonLoadAddCamera(tree.get_child("command.params"));
}

void CameraConfig::jsonLoadAddCamera(const boost::optional<boost::property_tree::ptree>& params) {
    requireParameters(params);
    js::JsonClientCameraConfig json;
    json.load(params->get_child(PTZ_CAMERA_TAG));
    fromJsonClientCameraConfig(json);
}

void CameraConfig::jsonLoadAddCameraCalibration(const boost::optional<boost::property_tree::ptree>& params) {
    requireParameters(params);
    js::JsonClientCameraConfig json;
    json.loadCalibration(*params);
    fromJsonClientCameraCalibration(json);
}

void CameraConfig::fromJsonClientCameraConfig(const js::JsonClientCameraConfig& json) {
    const js::JsonCameraConfig& c = json.config_;
    if (c.is_name())
        name = c.name();
    if (c.is_type())
        type = c.type();
    if (c.is_camera_model())
        camera_model = c.camera_model();
    if (c.is_video_url())
        video_url = c.video_url();
    if (c.is_activation_url())
        activation_url = c.activation_url();
    if (c.is_user_name())
        user_name = c.user_name();
    if (c.is_password())
        password = c.password();
    if (c.is_ip())
        ip = c.ip();
    if (c.is_counter_clockwise_rotation())
        counter_clockwise = c.counter_clockwise_rotation();
    if (c.is_fov())
        fov = c.fov();
    if (c.is_pose())
        pose = c.pose();
    if (c.is_custom())
        custom = c.custom();
    const js::JsonControlInterfaceData& k = json.control_;
    if (k.is_home_pan() != 0)
        control.home_pan = k.home_pan();
    if (k.is_home_tilt() != 0)
        control.home_tilt = k.home_tilt();
    if (k.is_home_zoom() != 0)
        control.home_zoom = k.home_zoom();
}

void CameraConfig::fromJsonClientCameraCalibration(const js::JsonClientCameraConfig& json) {
    ip = json.config_.ip();
    pose = json.config_.pose();
}

js::JsonClientCameraConfig CameraConfig::toJsonClientCameraConfig() const {
    js::JsonClientCameraConfig json;
    js::JsonCameraConfig& c = json.config_;
    c.name(name);
    c.type(type);
    c.camera_model(camera_model);
    c.video_url(video_url);
    c.activation_url(activation_url);
    c.user_name(user_name);
    c.ip(ip);
    c.counter_clockwise_rotation(counter_clockwise);
    c.custom(custom);
    if (fov) {
        c.fov(fov);
    }
    c.pose(pose);
    json.control_.home_pan(control.home_pan);
    json.control_.home_tilt(control.home_tilt);
    json.control_.home_zoom(control.home_zoom);
    return json;
}

std::string CameraConfig::getCameraJson() const { return toJsonClientCameraConfig().save(); }

}  // namespace ptz_camera
