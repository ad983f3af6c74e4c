#pragma once

// The logger "PTZ Camera Processor" of the processor, its worker and its driver factory; any thread.

#include <string>

#include <logging_manager/Logger.h>

namespace ptz_camera {

const Logger& processorLogger();

/// Client text (an address, a name or a type a command gave) as a log line may carry it: control
/// characters escaped, so a line feed in it forges no log line.
std::string loggedText(const std::string& text);

}  // namespace ptz_camera
