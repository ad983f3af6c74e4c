#include <camera_ptz/processor/ProcessorControl.h>

#include <exception>

#include <logging_manager/LoggingManager.h>

namespace ptz_camera {

std::unique_ptr<ProcessorControlLogicInterface> makeProcessorControl(ControlHost& host,
                                                                     varnello::SettingsManager& settings) {
    try {
        return std::make_unique<ProcessorControl>(host, settings);
    } catch (const std::exception& e) {
        LoggingManager::getInstance().getLogger("PTZ Logic").warnStream()
            << "The stored camera timing is not used, cameras follow events: " << e.what();
    }
    return std::make_unique<ProcessorControl>(host);
}

}  // namespace ptz_camera
