#pragma once

#include <pellin/clustering/ClassifierRules.h>

#include <optional>
#include <string>

class Logger;
namespace varnello {
class SettingsManager;
}  // namespace varnello

namespace varnello::pellin::modules {

/// The settings every association method shares. Distances, radii and sizes in metres, variances
/// in square metres (heading: square radians), heading differences in radians.
struct AssociationSettings {
    bool enableKdTreeLookup = true;
    bool useMahalanobisDistance = false;
    bool useDistancesCache = true;
    float maxPersonSize = 0.75f;
    float minPersonSize = 0.25f;
    float maxVehicleSize = 4.0f;
    float minVehicleSize = 2.0f;
    int maxPointCloudSize = 5000;
    int minPointCloudSize = 50;
    float maxAssociationDistancePerson = 1.0f;  ///< at least 0
    float maxAssociationRadiusPerson = 2.0f;
    float maxMergeClusterAssociationDistancePerson = 0.3f;
    float maxAssociationDistanceVehicle = 2.0f;  ///< at least 0
    float maxAssociationRadiusVehicle = 5.0f;
    float maxMergeClusterAssociationDistanceVehicle = 2.0f;
    float maxPersonWithinClusterRadius = 1.0f;
    float maxVehicleWithinClusterRadius = 4.0f;
    float maxTrackableMergeRadius = 0.25f;
    float minTrackableMergeOverlap = 0.5f;
    bool suppressTrackables = false;
    bool useIOU = false;
    float minIOUCostVehicle = 0.1f;
    float minIOUCostPerson = 0.1f;
    float minVehicleForkingMergingHeadingDiff = 2.27f;
    float mergedVehicleClusterRatio = 1.5f;
    float defaultMeasurementVariancePosX = 0.04f;
    float defaultMeasurementVariancePosY = 0.04f;
    float defaultMeasurementVariancePosZ = 0.04f;
    float defaultMeasurementVarianceHeading = 0.0685f;
};

/// The association limits of one class.
struct AssociationLimits {
    float maxAssociationDistance;
    float maxAssociationRadius;
    float maxMergeClusterAssociationDistance;
    float minIOUCost;
};

/// Reads the association settings at the manager's current section; absent keys keep their
/// values. A negative association distance is logged and thrown as std::runtime_error (keys read
/// before it keep their new values).
void loadAssociationSettings(AssociationSettings& settings, SettingsManager& manager, const Logger& logger);

/// The Mahalanobis estimator's settings. Sizes and the radius in metres; the weights are relative.
struct MahalanobisSettings {
    float maxAssociationRadius = 4.0f;  ///< metres; must be above 0
    bool useDistancesCache = false;     ///< cache the shape descriptors per cycle
    float maxPersonSize = 0.75f;        ///< metres
    float minPersonSize = 0.25f;        ///< metres; below maxPersonSize
    float maxVehicleSize = 4.0f;        ///< metres
    float minVehicleSize = 2.0f;        ///< metres; below maxVehicleSize
    float histogramNormalizer = 10000.0f;
    double proximityWeight = 1.0;
    double overlapWeight = 1.0;
    double measurementWeight = 1.0;
    double sizeWeight = 1.0;
    double histogramWeight = 1.0;
    double pointWeight = 1.0;
};

/// Reads the estimator's keys at the manager's current section (and its "MahalanobisDistance"
/// weights) over `current`. A radius not above 0, or a size span whose minimum is not below its
/// maximum, would give infinite or NaN costs: refused with a warning, the current values kept.
MahalanobisSettings readMahalanobisSettings(SettingsManager& manager, const MahalanobisSettings& current,
                                            const Logger& logger);

/// The association methods a tracker pipeline may run, with the values its settings name them by.
enum class AssociationMethod { simple = 0, complex = 1, optimal = 2 };

/// What the association module reads for itself.
struct AssociationModuleSettings {
    AssociationMethod method = AssociationMethod::simple;  ///< "dataAssociationType"
    bool useIou = true;                                    ///< "useIOU"
    bool multiLidar = false;  ///< the sensor is the multi-LiDAR group ("MultiLidarPipeline"/"name")
};

/// Reads "dataAssociationType" and "useIOU" at the manager's current section, and from the root
/// whether `sensorId` names the multi-LiDAR group. Throws std::runtime_error for an unknown type.
AssociationModuleSettings readAssociationModuleSettings(SettingsManager& manager, const std::string& sensorId);

/// What an association method reads from the settings root besides its own section: the numbering
/// of new trackables and the two classifiers' blocks (none: the classifier keeps its settings).
struct AssociationRootSettings {
    bool useTimestampInId = false;  ///< "TrackerPipeline"/"use_timestamp_in_id"
    std::optional<ClassifierSettingsRead> trackableClassifier;
    std::optional<ClassifierSettingsRead> clusterClassifier;
};

/// Reads "TrackerPipeline" (its "TrackableClassifier", else the deprecated "Classifier", which the
/// multi-LiDAR group warns about) and "ClusterPipeline.ClusterClassifier" from the root; the
/// classifiers' blocks are read over their current settings. The manager's cursor is left as it was.
AssociationRootSettings readAssociationRootSettings(const SettingsManager& manager, const std::string& sensorId,
                                                    const ClassifierSettings& trackableClassifier,
                                                    const ClassifierSettings& clusterClassifier, const Logger& logger);

}  // namespace varnello::pellin::modules
