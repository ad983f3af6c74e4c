#pragma once

// All PTZ cameras of the settings ("Sensors.PTZCamera"), keyed by name, and the one writer of the
// cameras into the settings. An entry that cannot be read (a mandatory key missing, a duplicate
// name, a bad field of view) is left out with its " not loaded" line and the others still load. A
// value: one thread at a time, with the settings cursor.

#include <map>
#include <string>
#include <vector>

#include <camera_ptz/camera/CameraConfig.h>

namespace ptz_camera {

class CameraConfigLoader {
public:
    /// A copy under its name; false (no change) when the name is known.
    bool addCameraConfig(const CameraConfig& cfg);
    /// The record of that name, or null.
    const CameraConfig* getCameraConfig(const std::string& name) const;
    bool removeCameraConfig(const std::string& name);

    /// Replaces the map with the cameras of the settings (readCameraSettings); false when any entry
    /// was not loaded.
    bool loadSettings(varnello::SettingsManager& settings, varnello::TransformManager& transforms);
    /// The transforms first, then loadSettings; false (map unchanged) when the transforms fail.
    bool loadSettingsWithTransforms(varnello::SettingsManager& settings, varnello::TransformManager& transforms);
    const std::map<std::string, CameraConfig>& cameras() const { return cameras_; }

private:
    std::map<std::string, CameraConfig> cameras_;
};

/// Rewrites "Sensors.PTZCamera" below the default root with the cameras in the order given (each
/// camera's pose set as the transform from its frame to "world"), then replaces the settings'
/// "Transforms" with every transform of the manager. False, logged, when the transforms cannot be
/// stored (the manager has no frame); the cameras are written then. The only writer of the cameras:
/// the processor's save and the tests go through it.
bool saveCameraSettings(varnello::SettingsManager& settings, varnello::TransformManager& transforms,
                        std::vector<CameraConfig> cameras);

}  // namespace ptz_camera
