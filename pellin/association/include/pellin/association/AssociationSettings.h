#pragma once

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

}  // namespace varnello::pellin::modules
