#pragma once

#include <logging_manager/Logger.h>
#include <pellin/front_end/LoopSettings.h>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The settings of the multi-cloud pipeline: whether the LiDARs' clouds are combined before
/// clustering, and the combine loop's rate.
struct MultiCloudSettings {
    bool enabled = false;
    LoopSettings loop;
};

/// Reads "MultiCloudPipeline"/"enabled" (default false) and the loop's settings (readLoopSettings,
/// the loops' wording, on logger) below the settings' current path, which is back where it was on
/// return.
MultiCloudSettings readMultiCloudSettings(SettingsManager& settings, const Logger& logger);

}  // namespace varnello::pellin::modules
