/*
 * Reads the pipeline's loop settings from the parent section and its filter settings from its own,
 * so the settings path must stand at "MultiLidarPipeline" on entry.
 */
#include <pellin/fusion_publishing/MultiLidarSettings.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello::pellin::modules {

namespace {

// Leaves "MultiLidarPipeline" for its parent and enters it again on every way out of the scope.
struct ParentOfMultiLidar {
    explicit ParentOfMultiLidar(SettingsManager& settings) : settings(settings) { settings.pathPop(); }
    ~ParentOfMultiLidar() { settings.pathPush("MultiLidarPipeline"); }
    ParentOfMultiLidar(const ParentOfMultiLidar&) = delete;
    ParentOfMultiLidar& operator=(const ParentOfMultiLidar&) = delete;

    SettingsManager& settings;
};

}  // namespace

MultiLidarSettings readMultiLidarSettings(SettingsManager& settings, const Logger& logger) {
    MultiLidarSettings read;
    {
        // The inner block ends before the filter is read: its end puts the path back, so that
        // "TrackableFilter" is looked up under "MultiLidarPipeline" again.
        const ParentOfMultiLidar parent(settings);
        read.loop = readLoopSettings(settings, logger);
    }
    // Without this section the filter keeps its default-constructed settings.
    if (settings.exists("TrackableFilter")) {
        const utils::SettingsPathManager node(settings, "TrackableFilter");
        read.filter = readTrackableFilterSettings(settings, read.filter);
    }
    return read;
}

}  // namespace varnello::pellin::modules
