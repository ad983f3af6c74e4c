#pragma once

// The logger "PTZ Camera Processor" of the processor, its worker and its driver factory; any thread.

#include <logging_manager/Logger.h>

namespace ptz_camera {

const Logger& processorLogger();

}  // namespace ptz_camera
