/*
 * Gives the camera code one shared "PTZ Camera" logger, made on the first ptzLogger call and
 * reused afterwards.
 */
#include <camera_ptz/camera/CameraLogger.h>

#include <logging_manager/LoggingManager.h>

namespace ptz_camera {

CameraLogger::CameraLogger() { setLogger(LoggingManager::getInstance().getLogger("PTZ Camera")); }

CameraLogger::~CameraLogger() = default;

CameraLogger& CameraLogger::instance() {
    static CameraLogger logger;
    return logger;
}

const Logger& ptzLogger() { return CameraLogger::instance().getLogger(); }

}  // namespace ptz_camera
