#include <camera_ptz/processor/ProcessorLogger.h>

#include <logging_manager/LoggingManager.h>

namespace ptz_camera {

const Logger& processorLogger() { return LoggingManager::getInstance().getLogger("PTZ Camera Processor"); }

}  // namespace ptz_camera
