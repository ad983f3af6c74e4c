/*
 * Reads the enabled flag, false by default, from its own section, and reads the loop settings only
 * after that section object has gone out of scope.
 */
#include <pellin/front_end/MultiCloudPipeline.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello::pellin::modules {

MultiCloudSettings readMultiCloudSettings(SettingsManager& settings, const Logger& logger) {
    MultiCloudSettings read;
    {
        const utils::SettingsPathManager section(settings, "MultiCloudPipeline");
        read.enabled = settings.get<bool>("enabled", false);
    }
    read.loop = readLoopSettings(settings, logger);
    return read;
}

}  // namespace varnello::pellin::modules
