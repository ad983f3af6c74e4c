#include <camera_ptz/processor/CameraTask.h>

#include <camera_ptz/camera/ControlInterface.h>
#include <logging_manager/LoggingManager.h>

namespace ptz_camera {

CameraTaskHost::~CameraTaskHost() = default;

void LogicalBlock::set(ControlInterface& driver, bool block) { driver.setLogicalBlock(block); }

CameraTask::~CameraTask() = default;

std::shared_ptr<ControlInterface> CameraTask::validateCamera(CameraTaskHost& host) const {
    std::shared_ptr<ControlInterface> driver = host.getCamera(ip);
    if (driver && driver->logicalBlock()) {
        return nullptr;
    }
    return driver;
}

void CameraTask::reportBlocking(const std::string& loggerName) const {
    LoggingManager::getInstance().getLogger(loggerName).warnStream() << " blocked!";
}

void CameraTask::saveCameraConfig(CameraTaskHost& host) {
    const std::function<void()> callback = host.configUpdateCallback();
    if (callback) {
        callback();
    }
}

}  // namespace ptz_camera
