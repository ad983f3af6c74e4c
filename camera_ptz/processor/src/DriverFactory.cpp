#include <camera_ptz/processor/DriverFactory.h>

#include <exception>
#include <string>

#include <camera_ptz/camera/PtzPlugIn.h>
#include <camera_ptz/processor/ProcessorLogger.h>
#include <plugin_manager/PluginManager.h>

#ifdef VARNELLO_PTZ_ONVIF
#include <camera_ptz/onvif/ControlOnvif.h>
#endif

namespace ptz_camera {

namespace {

std::shared_ptr<ControlInterface> createOnvif(const CameraConfig& config) {
#ifdef VARNELLO_PTZ_ONVIF
    return std::make_shared<ControlOnvif>(config);
#else
    // Refused here rather than searched for among the plug-ins: no plug-in provides the type.
    processorLogger().errorStream() << "Cannot create PTZ Camera Control for ONVIF camera " << config.name
                                    << ": this server is built without the ONVIF driver";
    return nullptr;
#endif
}

std::shared_ptr<ControlInterface> createFromPlugIn(const CameraConfig& config) {
    const std::string& type = config.type.name();
    processorLogger().debugStream() << "Searching for PTZ drivers ... need to find one for " << loggedText(type);
    PtzPlugIn* plugin = varnello::PluginManager::instance().getPlugin<PtzPlugIn>(
        varnello::PluginManager::deployedLibDir(), ".*ptz_driver.*", "PTZ", type, "PLUGIN_");
    if (!plugin) {
        processorLogger().warnStream() << "Unable to access PTZ camera plugin for " << loggedText(type);
        return nullptr;
    }
    std::shared_ptr<ControlInterface> driver = plugin->create(config);
    if (!driver) {
        processorLogger().errorStream() << "Cannot create PTZ Camera Control for " << loggedText(type);
    }
    return driver;
}

}  // namespace

std::shared_ptr<ControlInterface> createCameraControl(const CameraConfig& config) {
    try {
        return config.type.isOnvif() ? createOnvif(config) : createFromPlugIn(config);
    } catch (const std::exception& error) {
        processorLogger().errorStream() << "Cannot create PTZ Camera Control for " << loggedText(config.type.name())
                                        << " due to " << error.what();
    } catch (...) {
        processorLogger().errorStream() << "Cannot create PTZ Camera Control for " << loggedText(config.type.name())
                                        << " due to unknown exception";
    }
    return nullptr;
}

}  // namespace ptz_camera
