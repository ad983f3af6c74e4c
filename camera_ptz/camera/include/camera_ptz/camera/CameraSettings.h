#pragma once

// The PTZ cameras of the settings as one plain record, and its one free reader (in its own source
// file, the only unit of this library that reads the settings store). The loader's loadSettings is
// a thin wrapper over it; the processor's settings record holds one. A value without locks: one
// thread at a time per store and its cursor.
// Failure mode: a camera entry that cannot be read (a mandatory key missing or empty, a sealed
// password that does not open, a bad field of view, a pose that cannot be set, a duplicate name)
// is left out with its lines and the record marked incomplete; the others still load.

#include <vector>

#include <camera_ptz/camera/CameraConfig.h>

class Logger;

namespace ptz_camera {

struct CameraSettings {
    /// The entries of "Sensors.PTZCamera" that were read, by name (of two entries of one name the
    /// first stored is taken), each with its pose from the transforms (frame to "world").
    std::vector<CameraConfig> cameras;
    /// False when any entry was left out.
    bool complete = true;
};

/// Reads "Sensors.PTZCamera" below the store's root; the cursor is at the root afterwards. Each
/// entry: "ip", "name", "type", "password" (sealed, or an older plain text) and "user_name" are
/// mandatory (an error line each when missing); "counter_clockwise_rotation", "camera_model",
/// "custom", "activation_url", "video_url" default as the camera JSON does; "FieldOfView" is a zone
/// (a missing "shape" or zone value loses the entry, an unknown shape means no zone); "Control"
/// holds the home pan, tilt and zoom (0 each when absent).
CameraSettings readCameraSettings(varnello::SettingsManager& store, varnello::TransformManager& transforms,
                                  const Logger& logger);

}  // namespace ptz_camera
