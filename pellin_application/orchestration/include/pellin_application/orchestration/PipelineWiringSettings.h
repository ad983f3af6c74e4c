#pragma once

// What the pipeline manager's build reads of the settings itself (the modules read their own
// sections): the thread-pool switches, whether a classifier scheduler is wanted, which sections
// exist, and the names of the fusion topologies. One record, read by one free reader.

#include <string>
#include <vector>

class Logger;

namespace varnello {
class SettingsManager;

namespace pellin {
namespace modules {

struct PipelineWiringSettings {
    // "ThreadPoolAdaptor"
    bool threadPoolBypass = true;
    bool threadPoolCpuThreads = true;
    // A scheduler is made when either standard-classifier switch is off and a classifier section
    // ("TrackableClassifier", or the deprecated "Classifier") exists under "TrackerPipeline".
    bool makeClassifierScheduler = false;
    bool deprecatedClassifierSection = false;  // "Classifier" without "TrackableClassifier"
    // Sections present at the root.
    bool hasCounterLines = false;
    bool hasEventZones = false;
    bool hasRules = false;
    bool hasEventZoneViolationHandlers = false;
    bool hasStaticCloudPipeline = false;
    bool hasCloudPipeline = false;
    bool hasMultiLidarPipeline = false;
    // "MultiCloudPipeline": the combined cloud's chain.
    bool multiCloudEnabled = false;
    std::string multiCloudName = "multiCloud";
    // "MultiLidarPipeline": the fused chain and its members ("Lidar" children's "name"), in order.
    std::string multiLidarName = "multi";
    std::vector<std::string> multiLidarMembers;
};

/// Reads the record from the root of the store and leaves the cursor at the root. A value that
/// does not parse keeps its default, with a warning naming the key.
PipelineWiringSettings readPipelineWiringSettings(SettingsManager& settings, const Logger& logger);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
