// The one reader of the PTZ processor's settings; the only unit of this library that reads the
// settings store.

#include <camera_ptz/processor/ProcessorSettings.h>

#include <exception>

#include <camera_ptz/camera/CameraLogger.h>
#include <logging_manager/Logger.h>
#include <settings_manager/SettingsManager.h>

namespace ptz_camera {

namespace {

const char* const RULES_CHILD = "Rules";

CameraSettings readCameras(varnello::SettingsManager& store, varnello::TransformManager& transforms,
                           const Logger& logger) {
    try {
        // The camera lines stay on the camera logger, where the loader writes them too.
        return readCameraSettings(store, transforms, ptzLogger());
    } catch (const std::exception& error) {
        logger.warnStream() << "Cannot properly construct ptz_camera::processor reason: " << error.what();
    }
    store.pathResetToRoot();
    CameraSettings none;
    none.complete = false;
    return none;
}

varnello::pellin::CameraTiming readTiming(const varnello::SettingsManager& store, const Logger& logger) {
    varnello::pellin::CameraTiming timing;
    const auto rules = store.getChildOptional(RULES_CHILD);
    if (!rules) {
        return timing;
    }
    try {
        timing.deserialize(*rules);
    } catch (const std::exception& error) {
        // The next valid timing of the rules replaces the event-driven executor.
        logger.warnStream() << "Stored camera timing not used, event-driven camera control instead: " << error.what();
        timing = varnello::pellin::CameraTiming();
    }
    return timing;
}

}  // namespace

ProcessorSettings readProcessorSettings(varnello::SettingsManager& store, varnello::TransformManager& transforms,
                                        const Logger& logger) {
    ProcessorSettings read;
    read.cameras = readCameras(store, transforms, logger);
    read.timing = readTiming(store, logger);
    return read;
}

}  // namespace ptz_camera
