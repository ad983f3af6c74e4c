#pragma once

// The PTZ processor's settings as one plain record, and its one free reader (in its own source
// file, the only unit of this library that reads the settings store). The processor reads it once
// at construction; its camera set and its control logic take the record's parts. A value without
// locks: one thread at a time per store and its cursor.
// Failure mode: the reader never throws. Cameras as readCameraSettings (an entry that cannot be
// read is left out); a failure of the whole camera read is logged and leaves no cameras. A stored
// camera timing that cannot be used is logged and switching stays off (the event-driven executor).

#include <camera_ptz/camera/CameraSettings.h>
#include <pellin/rules_events/CameraTiming.h>

class Logger;

namespace ptz_camera {

struct ProcessorSettings {
    CameraSettings cameras;
    /// The root's child "Rules" read as a camera timing; switching off when absent or refused.
    varnello::pellin::CameraTiming timing;
};

/// The cameras of "Sensors.PTZCamera" with their poses from transforms, and the camera timing of
/// "Rules" (a value out of range or that does not convert: a warning, switching off). The cursor is
/// at the root afterwards.
ProcessorSettings readProcessorSettings(varnello::SettingsManager& store, varnello::TransformManager& transforms,
                                        const Logger& logger);

}  // namespace ptz_camera
