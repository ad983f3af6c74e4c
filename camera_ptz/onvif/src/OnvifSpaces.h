#pragma once

// The coordinate spaces of a camera's PTZ configuration options answer, copied out of the
// generated types into the plain records the activation derives its ranges from
// (camera_ptz/onvif/ActivationAnswers.h). The activation's thread.

#include <string>

#include <camera_ptz/onvif/ActivationAnswers.h>
#include <camera_ptz/onvif/ControlOnvif.h>

#include "soapH.h"

class Logger;

namespace ptz_camera {

/// The spaces of the answer as plain values.
SpacesAnswer spacesAnswer(const tt__PTZSpaces& spaces);

/// The generic position space of the answer; empty when none (or without options or spaces).
std::string genericSpaceUri(const tt__PTZConfigurationOptions* options);

/// readSpaces over the answer's spaces.
bool readSpaces(const Logger& log, const tt__PTZSpaces& spaces, ControlOnvif::Spaces& ranges,
                ControlInterfaceData& limits, std::string& missing);

}  // namespace ptz_camera
