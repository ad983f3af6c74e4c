/*
 * Supplies the processor's code with its named logger and with text whose control characters are
 * escaped.
 */
#include <camera_ptz/processor/ProcessorLogger.h>

#include <logging_manager/LoggingManager.h>
#include <string_converter/StringConverter.h>

namespace ptz_camera {

const Logger& processorLogger() { return LoggingManager::getInstance().getLogger("PTZ Camera Processor"); }

std::string loggedText(const std::string& text) { return varnello::string_converter::escapeControlCharacters(text); }

}  // namespace ptz_camera
