/*
 * Keeps camera configurations keyed by name and refills them from the settings. Transforms are
 * loaded before the cameras, whose reading is handed the transform manager.
 */
#include <camera_ptz/camera/CameraConfigLoader.h>

#include <utility>

#include <camera_ptz/camera/CameraLogger.h>
#include <camera_ptz/camera/CameraSettings.h>
#include <core/TransformManager.h>

namespace ptz_camera {

using varnello::SettingsManager;

bool CameraConfigLoader::addCameraConfig(const CameraConfig& cfg) {
    // The first configuration under a name stays; a duplicate is dropped and gives false.
    const bool added = cameras_.emplace(cfg.name, cfg).second;
    ptzLogger().debugStream() << "CameraConfigLoader::addCameraConfig"
                              << ":" << cfg.name << ":" << cfg.ip << ":" << (added ? "1" : "0");
    return added;
}

const CameraConfig* CameraConfigLoader::getCameraConfig(const std::string& name) const {
    const auto found = cameras_.find(name);
    const bool absent = found == cameras_.end();
    ptzLogger().debugStream() << "CameraConfigLoader::getCameraConfig"
                              << ":" << name << ":" << (absent ? "1" : "0");
    // Points into the stored entry: do not use it after that camera is removed or the settings are
    // reloaded.
    return absent ? nullptr : &found->second;
}

bool CameraConfigLoader::removeCameraConfig(const std::string& name) { return cameras_.erase(name) != 0; }

bool CameraConfigLoader::loadSettings(SettingsManager& settings, varnello::TransformManager& transforms) {
    CameraSettings read = readCameraSettings(settings, transforms, ptzLogger());
    // Cleared only after the read has returned, so an exception there keeps the old cameras. An
    // incomplete read still replaces them and returns false.
    cameras_.clear();
    for (CameraConfig& camera : read.cameras) {
        cameras_.emplace(camera.name, std::move(camera));
    }
    return read.complete;
}

bool CameraConfigLoader::loadSettingsWithTransforms(SettingsManager& settings, varnello::TransformManager& transforms) {
    if (transforms.loadTransforms(settings) != varnello::TransformManager::Success) {
        ptzLogger().errorStream() << "loadTransforms failed";
        return false;
    }
    return loadSettings(settings, transforms);
}

}  // namespace ptz_camera
