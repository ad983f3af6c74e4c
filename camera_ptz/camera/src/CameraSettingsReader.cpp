// The one reader of the PTZ cameras in the settings, and the camera's reads of a command parameter
// tree (loadAddCamera); with the writer, the only units of this library that touch the settings
// store.

#include <camera_ptz/camera/CameraSettings.h>

#include <algorithm>
#include <exception>
#include <set>
#include <string>

#include <camera_ptz/camera/CameraLogger.h>
#include <camera_ptz/camera/PasswordSeal.h>
#include <core/TransformManager.h>
#include <logging_manager/Logger.h>
#include <logging_manager/ValueText.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>
#include <string_converter/StringConverter.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/Sector.h>

namespace ptz_camera {

namespace js = varnello::json;
using varnello::SettingsManager;
using varnello::utils::SettingsPathManager;
namespace detection = varnello::filter::detection;

namespace {

std::string text(const SettingsManager& store, const char* key, const std::string& fallback = std::string()) {
    return store.get<std::string>(key, fallback);
}

bool present(const SettingsManager& store, const char* key) { return !text(store, key).empty(); }

std::string shownValue(bool value) { return value ? "true" : "false"; }
std::string shownValue(double value) { return varnello::valueText(value); }

// The value at key, or fallback when the key is absent or empty; a present text that does not
// convert keeps fallback with a warning naming it (the store's typed read would drop it silently).
template <class T>
T readOr(const SettingsManager& store, const char* key, T fallback, const char* rule, const Logger& logger) {
    const std::string stored = text(store, key);
    if (stored.empty()) {
        return fallback;
    }
    try {
        return store.get<T>(key);
    } catch (const boost::property_tree::ptree_error&) {
        logger.warnStream() << "Refused " << key << " = '"
                            << varnello::string_converter::escapeControlCharacters(stored) << "': it must be " << rule
                            << "; keeping " << shownValue(fallback);
        return fallback;
    }
}

// " -- WARNING ..." line of a failed pose step; the exception is the one in flight.
void warnPoseDefault(const char* where, const CameraConfig& cfg, const Logger& logger) {
    auto line = logger.warnStream();
    line << where << ":" << cfg.name << ":" << cfg.ip;
    try {
        throw;
    } catch (const std::exception& failure) {
        line << ":" << failure.what() << " -- WARNING setting pose to default";
    } catch (...) {
        line << " -- WARNING setting control pose to default";
    }
}

// The field-of-view zone of the "FieldOfView" element at the cursor ("shape" compared exactly), or
// an empty pointer for another shape. A missing "shape" or zone value throws the missing-path error.
js::ZonePtr readZone(const std::string& name, SettingsManager& store) {
    const std::string shape = store.get<std::string>("shape");
    if (shape == detection::Rectangle::TYPE_NAME) {
        return std::make_shared<detection::Rectangle>(name, store);
    }
    if (shape == detection::Sector::TYPE_NAME) {
        return std::make_shared<detection::Sector>(name, store);
    }
    if (shape == detection::Polygon::TYPE_NAME) {
        return std::make_shared<detection::Polygon>(name, store);
    }
    return js::ZonePtr();
}

bool hasFieldOfView(const SettingsManager& store) {
    try {
        return store.getChildCount(js::fov_name) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The home position of the "Control" element (0 each without one).
void readHome(SettingsManager& store, ControlInterfaceData& control, const Logger& logger) {
    control.home_pan = control.home_tilt = control.home_zoom = 0.0;
    try {
        const SettingsPathManager element(store, js::CONTROL_TAG);
        control.home_pan = readOr(store, js::home_pan_name, 0.0, "a number", logger);
        control.home_tilt = readOr(store, js::home_tilt_name, 0.0, "a number", logger);
        control.home_zoom = readOr(store, js::home_zoom_name, 0.0, "a number", logger);
    } catch (const std::exception&) {
        control.home_pan = control.home_tilt = control.home_zoom = 0.0;
    }
}

// The camera element at the cursor into cfg; false (and one error line per key) when a mandatory
// key is missing or empty, cfg then unchanged. A sealed password that does not open counts as
// missing. Zone errors throw, cfg then holding the keys read before the zone.
bool readElement(SettingsManager& store, CameraConfig& cfg, const Logger& logger) {
    bool complete = true;
    const auto require = [&](const char* key, bool found) {
        if (!found) {
            logger.errorStream() << "No mandatory '" << key << "' parameter";
            complete = false;
        }
    };
    // The stored password opens before the tests, since one that does not open counts as missing.
    std::string failure;
    const boost::optional<std::string> opened =
        present(store, js::password_name) ? openPassword(text(store, js::password_name), passwordKeyFile(), failure)
                                          : boost::optional<std::string>();
    if (!failure.empty()) {
        logger.warnStream() << "CameraConfig::loadPTZCamera:" << text(store, js::name_name)
                            << ": the stored password cannot be opened: " << failure;
    }
    require(js::ip_name, present(store, js::ip_name));
    require(js::name_name, present(store, js::name_name));
    require(js::type_name, present(store, js::type_name));
    require(js::password_name, opened && !opened->empty());
    require(js::user_name_name, present(store, js::user_name_name));
    if (!complete) {
        return false;
    }
    cfg.ip = text(store, js::ip_name);
    cfg.name = text(store, js::name_name);
    cfg.type = cameraApiTypeFromString(text(store, js::type_name));
    cfg.password = *opened;
    cfg.user_name = text(store, js::user_name_name);
    cfg.counter_clockwise = readOr(store, js::counter_clockwise_rotation_name, js::counter_clockwise_rotation_default,
                                   "true or false", logger);
    cfg.camera_model = text(store, js::camera_model_name, js::camera_model_default);
    cfg.custom = text(store, js::custom_name, js::custom_default);
    cfg.activation_url = text(store, js::activation_url_name, js::activation_url_default);
    cfg.video_url = text(store, js::video_url_name, js::video_url_default);
    cfg.fov.reset();
    if (hasFieldOfView(store)) {
        const SettingsPathManager element(store, js::fov_name);
        cfg.fov = readZone(cfg.name, store);
    }
    readHome(store, cfg.control, logger);
    logger.debugStream() << "CameraConfig::loadPTZCamera:" << cfg.name << ":" << cfg.ip;
    return true;
}

// readElement, then the pose: the transform from the camera's frame to "world" (an error line and
// the pose unchanged when there is none); false when the frame cannot be named.
bool readCamera(SettingsManager& store, varnello::TransformManager& transforms, CameraConfig& cfg,
                const Logger& logger) {
    if (!readElement(store, cfg, logger)) {
        return false;
    }
    try {
        if (transforms.getTransform(varnello::fromUtf8(cfg.name), varnello::fromUtf8(WORLD_TO_FRAME_TAG), cfg.pose) !=
            varnello::TransformManager::Success) {
            logger.errorStream() << "CameraConfig::load:" << cfg.name << " -- ERROR loading transform";
        }
        cfg.setSectorFOVOrigin();
    } catch (...) {
        warnPoseDefault("CameraConfig::load:", cfg, logger);
        return false;
    }
    logger.debugStream() << "CameraConfig::load:" << cfg.name << ":" << cfg.ip;
    return true;
}

}  // namespace

CameraSettings readCameraSettings(SettingsManager& store, varnello::TransformManager& transforms,
                                  const Logger& logger) {
    CameraSettings read;
    std::set<std::string> names;
    store.pathResetToRoot();
    int count = 0;
    {
        const SettingsPathManager sensors(store, SETTINGS_SENSORS_TAG);
        count = store.getChildCount(PTZ_CAMERA_TAG);
        for (int i = 0; i < count; ++i) {
            const SettingsPathManager entry(store, PTZ_CAMERA_TAG, i);
            CameraConfig cfg;
            std::string reason;
            bool loaded = false;
            // A bad element (a field of view without "shape", a zone value missing) loses this entry only.
            try {
                loaded = readCamera(store, transforms, cfg, logger);
            } catch (const std::exception& failure) {
                reason = std::string(":") + failure.what();
            }
            if (loaded && names.insert(cfg.name).second) {
                read.cameras.push_back(std::move(cfg));
                continue;
            }
            logger.debugStream() << "CameraConfigLoader::loadSettings:" << count
                                 << (loaded ? " not loaded, duplicate" : " not loaded") << ":" << cfg.name << ":"
                                 << cfg.ip << reason;
            read.complete = false;
        }
    }
    store.pathResetToRoot();
    // By name, as the loader's map: of two cameras at one address the first by name is taken.
    std::sort(read.cameras.begin(), read.cameras.end(),
              [](const CameraConfig& a, const CameraConfig& b) { return a.name < b.name; });
    logger.debugStream() << "CameraConfigLoader::loadSettings:" << count;
    return read;
}

void CameraConfig::loadTransform(SettingsManager& settings) {
    const std::string from = settings.get<std::string>(FROM_FRAME_TAG);
    const std::string to = settings.get<std::string>(TO_FRAME_TAG);
    pose = varnello::getPose(settings);
    if (from != name) {
        ptzLogger().warnStream() << "<" << FROM_FRAME_TAG << "> "
                                 << "'" << from << " is different from camera name:"
                                 << "'" << name << "'";
    }
    if (to != WORLD_TO_FRAME_TAG) {
        ptzLogger().warnStream() << "<" << TO_FRAME_TAG << "> "
                                 << "'" << to << " is different from camera name:'" << WORLD_TO_FRAME_TAG << "'";
    }
    ptzLogger().debugStream() << "CameraConfig::loadTransform:" << name << ":" << ip;
}

void CameraConfig::loadAddCamera(SettingsManager& settings) {
    {
        const SettingsPathManager element(settings, PTZ_CAMERA_TAG);
        if (!readElement(settings, *this, ptzLogger())) {
            return;
        }
    }
    try {
        const SettingsPathManager element(settings, TRANSFORM_TAG);
        loadTransform(settings);
    } catch (...) {
        warnPoseDefault("CameraConfig::loadAddCamera:", *this, ptzLogger());
        return;
    }
    ptzLogger().debugStream() << "CameraConfig::loadAddCamera:" << name << ":" << ip;
}

}  // namespace ptz_camera
