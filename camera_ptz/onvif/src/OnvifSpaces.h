#pragma once

// What the activation reads of a camera's PTZ configuration options: the generic position space
// and the ranges and limits of its coordinate spaces. The activation's thread.

#include <string>

#include <camera_ptz/onvif/ControlOnvif.h>

#include "soapH.h"

class Logger;

namespace ptz_camera {

/// The last absolute pan-tilt space whose URI holds "PositionGenericSpace"; empty when none.
std::string genericSpaceUri(const tt__PTZConfigurationOptions* options);

/// The ranges of every space and the mapped, physical and zoom limits. False ends the activation:
/// with missing naming an element the answer lacks, or with missing empty for a NaN physical limit.
bool readSpaces(const Logger& log, const tt__PTZSpaces& spaces, ControlOnvif::Spaces& ranges,
                ControlInterfaceData& limits, std::string& missing);

}  // namespace ptz_camera
