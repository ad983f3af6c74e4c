// The camera loader on any settings XML: whatever cameras load are saved (passwords sealed under a
// key in a private temporary root folder) and load back with the same names, addresses and
// passwords.

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <camera_ptz/camera/CameraConfigLoader.h>
#include <core/TransformManager.h>
#include <fuzz/FuzzSupport.h>
#include <settings_manager/SettingsManager.h>

namespace {

void privateRootFolder() {
    static const bool done = [] {
        return ::setenv("VARNELLO_PROGRAM_DATA", fuzz::scratchPath("root").c_str(), 1) == 0;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    privateRootFolder();
    varnello::SettingsManager settings;
    std::istringstream input(fuzz::text(data, size));
    if (!settings.loadStream(input, varnello::SettingsManager::XML)) {
        return 0;
    }
    varnello::TransformManager transforms;
    ptz_camera::CameraConfigLoader loader;
    try {
        loader.loadSettingsWithTransforms(settings, transforms);
    } catch (const std::exception&) {
        return 0;  // the settings' own transforms may be unreadable; the cameras never throw
    }
    varnello::SettingsManager saved;
    varnello::TransformManager savedTransforms;
    std::vector<ptz_camera::CameraConfig> cameras;
    for (const auto& camera : loader.cameras()) {
        cameras.push_back(camera.second);
    }
    ptz_camera::saveCameraSettings(saved, savedTransforms, cameras);
    ptz_camera::CameraConfigLoader back;
    back.loadSettings(saved, savedTransforms);
    fuzz::check(back.cameras().size() == loader.cameras().size(), "every loaded camera loads back");
    for (const auto& camera : loader.cameras()) {
        const ptz_camera::CameraConfig* again = back.getCameraConfig(camera.first);
        fuzz::check(again != nullptr && again->ip == camera.second.ip && again->password == camera.second.password,
                    "a camera loads back with its address and password", camera.first);
    }
    return 0;
}
