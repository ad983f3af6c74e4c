/*
 * Collects from the settings tree the flags and names the pipeline wiring depends on and returns
 * them as one record. readPipelineWiringSettings works from the settings root, leaves the
 * classifier and multi-lidar sections to two helpers and tests several other sections only for
 * existence. A value whose read throws is logged and replaced by its fallback, so one bad entry
 * does not end the whole read. The settings object's current path is shared state, so it is put
 * back to the root before and after.
 */
#include <pellin_application/orchestration/PipelineWiringSettings.h>

#include <exception>

#include <logging_manager/Logger.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// Callers that pass a string literal as fallback name T explicitly, since it would otherwise be
// deduced as a char array.
template <class T>
T readValue(const SettingsManager& settings, const std::string& key, const T& fallback, const Logger& logger) {
    try {
        return settings.get<T>(key, fallback);
    } catch (const std::exception& e) {
        logger.warnStream() << "Invalid value of " << key << " in settings (" << e.what() << "); using the default";
        return fallback;
    }
}

void readClassifier(SettingsManager& settings, PipelineWiringSettings& record, const Logger& logger) {
    // The multi-lidar flag is looked up only when this one is true; with false here, the && leaves
    // multiStandard false without reading it.
    const bool trackerStandard = readValue(settings, "TrackerPipeline.Classifier.useStandardClassifier", true, logger);
    const bool multiStandard =
        trackerStandard && readValue(settings, "MultiLidarPipeline.Classifier.useStandardClassifier", true, logger);
    if (trackerStandard && multiStandard) {
        return;
    }
    // The newer section wins: with both present, deprecatedClassifierSection stays false. With
    // only TrackerPipeline.Classifier present both flags become true, and with neither both are
    // false.
    const bool current = settings.exists("TrackerPipeline.TrackableClassifier");
    record.deprecatedClassifierSection = !current && settings.exists("TrackerPipeline.Classifier");
    record.makeClassifierScheduler = current || record.deprecatedClassifierSection;
}

void readMultiLidar(SettingsManager& settings, PipelineWiringSettings& record, const Logger& logger) {
    // The keys "name" and "Lidar" below are relative to this section, so the object has to live
    // until the function ends.
    const utils::SettingsPathManager section(settings, "MultiLidarPipeline");
    record.multiLidarName = readValue<std::string>(settings, "name", record.multiLidarName, logger);
    const int count = settings.getChildCount("Lidar");
    for (int i = 0; i < count; ++i) {
        const utils::SettingsPathManager lidar(settings, "Lidar", i);
        const std::string name = readValue<std::string>(settings, "name", "", logger);
        // An empty name counts as a missing one. Names "a", "" and "b" give the members a and b
        // and a warning for entry 1, as entries count from 0.
        if (name.empty()) {
            logger.warnStream() << "MultiLidarPipeline.Lidar entry " << i << " has no name; it is skipped";
            continue;
        }
        record.multiLidarMembers.push_back(name);
    }
}

}  // namespace

PipelineWiringSettings readPipelineWiringSettings(SettingsManager& settings, const Logger& logger) {
    settings.pathResetToRoot();
    // The record's own initial values double as fallbacks for the reads that pass its fields in.
    PipelineWiringSettings record;
    record.threadPoolBypass = readValue(settings, "ThreadPoolAdaptor.bypass", record.threadPoolBypass, logger);
    record.threadPoolCpuThreads =
        readValue(settings, "ThreadPoolAdaptor.cputhreads", record.threadPoolCpuThreads, logger);
    readClassifier(settings, record, logger);
    record.hasCounterLines = settings.exists("CounterLines");
    record.hasEventZones = settings.exists("EventZones");
    record.hasRules = settings.exists("Rules");
    record.hasEventZoneViolationHandlers = settings.exists("EventZoneViolationHandlers");
    record.hasStaticCloudPipeline = settings.exists("StaticCloudPipeline");
    record.hasCloudPipeline = settings.exists("CloudPipeline");
    record.hasMultiLidarPipeline = settings.exists("MultiLidarPipeline");
    record.multiCloudEnabled = readValue(settings, "MultiCloudPipeline.enabled", false, logger);
    record.multiCloudName = readValue<std::string>(settings, "MultiCloudPipeline.name", record.multiCloudName, logger);
    if (record.hasMultiLidarPipeline) {
        readMultiLidar(settings, record, logger);
    }
    settings.pathResetToRoot();
    return record;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
