/*
 * Reads the settings that decide how association runs: the method and IoU choice, whether a sensor
 * id names the multi-lidar group, the identifier scheme and the classifier sections. Sections
 * outside the caller's position are read through a copy of the manager reset to its root, so the
 * caller's cursor stays put. Sections are entered by scoped path objects, whose nesting decides
 * where a key is looked up.
 */
#include <pellin/association/AssociationSettings.h>

#include <logging_manager/Logger.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <stdexcept>

namespace varnello::pellin::modules {

namespace {

// True when the root's "MultiLidarPipeline" names `sensorId` (its default name is "multi").
bool isMultiLidarGroup(SettingsManager& root, const std::string& sensorId) {
    // Without the section no sensor counts as the group, not even one called "multi"; the default
    // name applies only when the section exists but has no name.
    if (!root.exists("MultiLidarPipeline")) {
        return false;
    }
    utils::SettingsPathManager section(root, "MultiLidarPipeline", -1);
    return root.get("name", std::string("multi")) == sensorId;
}

// A copy of the manager at its root: reading there leaves the caller's cursor alone.
SettingsManager rootOf(const SettingsManager& manager) {
    SettingsManager root(manager);
    root.pathResetToRoot();
    return root;
}

// The match is exact and case-sensitive: "Simple" or an empty name throws.
AssociationMethod methodNamed(const std::string& name) {
    if (name == "simple") {
        return AssociationMethod::simple;
    }
    if (name == "optimal") {
        return AssociationMethod::optimal;
    }
    if (name == "complex") {
        return AssociationMethod::complex;
    }
    throw std::runtime_error(name + " is not a valid type of data association");
}

}  // namespace

AssociationModuleSettings readAssociationModuleSettings(SettingsManager& manager, const std::string& sensorId) {
    AssociationModuleSettings s;
    // The method and useIOU are read at the caller's current position; only the group test below
    // goes through the root copy.
    s.method = methodNamed(manager.get("dataAssociationType", std::string("simple")));
    s.useIou = manager.get("useIOU", s.useIou);
    SettingsManager root = rootOf(manager);
    s.multiLidar = isMultiLidarGroup(root, sensorId);
    return s;
}

// A classifier whose section is absent stays unset in the result, which lets the caller keep the
// classifier it has. The two classifier arguments are the settings handed to the reader as its
// starting point.
AssociationRootSettings readAssociationRootSettings(const SettingsManager& manager, const std::string& sensorId,
                                                    const ClassifierSettings& trackableClassifier,
                                                    const ClassifierSettings& clusterClassifier, const Logger& logger) {
    AssociationRootSettings s;
    SettingsManager root = rootOf(manager);
    // Asked while root still stands at the root, because the lookup of "MultiLidarPipeline" is
    // relative to the cursor.
    const bool multiLidar = isMultiLidarGroup(root, sensorId);
    {
        // The enclosing braces end this section before "ClusterPipeline.ClusterClassifier" is
        // looked up, which must start from the root again.
        utils::SettingsPathManager pipeline(root, "TrackerPipeline", -1);
        s.useTimestampInId = root.get("use_timestamp_in_id", false);
        // "TrackableClassifier" wins: when both sections exist, "Classifier" is not read and no
        // deprecation warning appears.
        if (root.exists("TrackableClassifier")) {
            utils::SettingsPathManager section(root, "TrackableClassifier", -1);
            s.trackableClassifier = readClassifierSettings(root, trackableClassifier, false, logger);
        } else if (root.exists("Classifier")) {
            utils::SettingsPathManager section(root, "Classifier", -1);
            s.trackableClassifier = readClassifierSettings(root, trackableClassifier, false, logger);
            if (multiLidar) {
                logger.warnStream() << "Classifier section in settings file is deprecated and may stop working in "
                                       "the future; please replace it with 'TrackableClassifier'";
            }
        }
    }
    if (root.exists("ClusterPipeline.ClusterClassifier")) {
        utils::SettingsPathManager section(root, "ClusterPipeline.ClusterClassifier", -1);
        s.clusterClassifier = readClassifierSettings(root, clusterClassifier, false, logger);
    }
    return s;
}

}  // namespace varnello::pellin::modules
