#pragma once

// All PTZ cameras of the settings ("Sensors.PTZCamera"), keyed by name, and their way back into the
// settings. An entry that cannot be read (a mandatory key missing, a duplicate name, a bad field of
// view) is left out with its " not loaded" line and the others still load. A value: one thread at
// a time, with the settings cursor.

#include <map>
#include <string>

#include <camera_ptz/camera/CameraConfig.h>

namespace ptz_camera {

class CameraConfigLoader {
public:
    /// A copy under its name; false (no change) when the name is known.
    bool addCameraConfig(const CameraConfig& cfg);
    /// The record of that name, or null.
    const CameraConfig* getCameraConfig(const std::string& name) const;
    bool removeCameraConfig(const std::string& name);

    /// Replaces the map with the cameras of the settings; false when any entry was not loaded.
    bool loadSettings(varnello::SettingsManager& settings, varnello::TransformManager& transforms);
    /// The transforms first, then loadSettings; false (map unchanged) when the transforms fail.
    bool loadSettingsWithTransforms(varnello::SettingsManager& settings, varnello::TransformManager& transforms);
    /// Rewrites "Sensors.PTZCamera" in name order and stores the transforms; false when storing them fails.
    bool saveSettings(varnello::SettingsManager& settings, varnello::TransformManager& transforms);

    const std::map<std::string, CameraConfig>& cameras() const { return cameras_; }

private:
    std::map<std::string, CameraConfig> cameras_;
};

}  // namespace ptz_camera
