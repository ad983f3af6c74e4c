#pragma once

// The driver factory of the processor: the built-in ONVIF driver for the type "ONVIF" in any letter
// case, otherwise the driver plug-in (group "PTZ") whose name is the camera type, found in the
// deployed library folder.
//
// Threading: any thread (the plug-in manager serialises its own loading).
// Failure mode: never throws; a camera no driver can be made for gives an empty pointer and one
// logged line saying why.

#include <memory>

#include <camera_ptz/camera/CameraConfig.h>
#include <camera_ptz/camera/ControlInterface.h>

namespace ptz_camera {

std::shared_ptr<ControlInterface> createCameraControl(const CameraConfig& config);

}  // namespace ptz_camera
