#pragma once

// The ONVIF driver's conversions between the system's degrees and a camera's own coordinate
// spaces, and the activation URL's text. Pure functions of their arguments; any thread.

#include <string>

#include <camera_ptz/camera/CameraConfig.h>

namespace ptz_camera {

/// Brings an angle into (-180, 180]; a non-finite angle is returned unchanged.
double normalizeTo180Degrees(double angle);

/// Degrees to the camera's mapped pan and tilt: linear between the physical and the mapped limits,
/// the pan wrapped by one span of its mapped range, the tilt clamped to its mapped range.
void scalePanTilt(const ControlInterfaceData& limits, double pan, double tilt, double& mappedPan, double& mappedTilt);

/// The inverse of scalePanTilt for a position read from the camera, brought into (-180, 180].
void unscalePanTilt(const ControlInterfaceData& limits, float mappedPan, float mappedTilt, double& pan, double& tilt);

/// Percent-encodes every byte but the unreserved characters (letters, digits, "-", ".", "_", "~").
std::string percentEncode(const std::string& text);

/// The text with the first occurrence of placeholder replaced by value (unchanged when absent).
std::string replaceFirst(const std::string& text, const std::string& placeholder, const std::string& value);

}  // namespace ptz_camera
