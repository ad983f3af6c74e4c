#pragma once

#include <logging_manager/Logger.h>
#include <pellin/front_end/LoopSettings.h>
#include <pellin/tracking/TrackableFilter.h>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The settings of a multi-LiDAR merge loop: its rate and the bounds of its inner trackable filter.
struct MultiLidarSettings {
    LoopSettings loop;
    TrackableFilterSettings filter;
};

/// Reads the merge loop's settings with the cursor at "MultiLidarPipeline": the loop's settings of
/// the sibling section "TrackerPipeline" (readLoopSettings, the loops' wording, on logger), then
/// "TrackableFilter" below the cursor when it exists. The cursor is back at "MultiLidarPipeline" on
/// return, also when a read throws.
MultiLidarSettings readMultiLidarSettings(SettingsManager& settings, const Logger& logger);

}  // namespace varnello::pellin::modules
