/*
 * Fills an AssociationSettings from the settings manager, key by key, and refuses negative person
 * and vehicle association distances. Each value is read over the field's present content, which
 * also serves as its default, so the struct must arrive holding usable defaults. Reading and
 * checking are interleaved: a refusal is logged and thrown part way, with the fields read before
 * it already changed.
 */
#include <pellin/association/AssociationSettings.h>

#include <logging_manager/Logger.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <array>
#include <charconv>
#include <stdexcept>
#include <string>

namespace varnello::pellin::modules {

namespace {

// The field's current value is handed over as the default, so a key that is not set leaves the
// field as it was.
template <class T>
void read(SettingsManager& manager, const char* key, T& field) {
    field = manager.get(key, field);
}

// The shortest text that reads back as value, so a refusal names the value it refused (-1e-07,
// not -0.000000).
std::string roundTrip(float value) {
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    (void)error;  // 32 characters hold every float
    // to_chars writes no terminating zero, so the string's length has to come from end.
    return std::string(text.data(), end);
}

// Zero passes, and so does a NaN, since NaN < 0 is false. The message is logged before the throw,
// so it reaches the log even if a caller swallows the exception.
void checkDistance(float value, const char* what, const Logger& logger) {
    if (value < 0) {
        const std::string message =
            std::string("Invalid data association distance ") + what + " of " + roundTrip(value);
        logger.errorStream() << message;
        throw std::runtime_error(message);
    }
}

}  // namespace

void loadAssociationSettings(AssociationSettings& s, SettingsManager& m, const Logger& logger) {
    read(m, "enableKdTreeLookup", s.enableKdTreeLookup);
    read(m, "maxAssociationDistancePerson", s.maxAssociationDistancePerson);
    read(m, "maxAssociationRadiusPerson", s.maxAssociationRadiusPerson);
    // Checked right after reading, so a negative person distance throws before any vehicle key is
    // read.
    checkDistance(s.maxAssociationDistancePerson, "person", logger);
    read(m, "maxMergeClusterAssociationDistancePerson", s.maxMergeClusterAssociationDistancePerson);
    read(m, "maxAssociationDistanceVehicle", s.maxAssociationDistanceVehicle);
    read(m, "maxAssociationRadiusVehicle", s.maxAssociationRadiusVehicle);
    checkDistance(s.maxAssociationDistanceVehicle, "vehicle", logger);
    read(m, "maxMergeClusterAssociationDistanceVehicle", s.maxMergeClusterAssociationDistanceVehicle);
    read(m, "maxPersonSize", s.maxPersonSize);
    read(m, "minPersonSize", s.minPersonSize);
    read(m, "maxVehicleSize", s.maxVehicleSize);
    read(m, "minVehicleSize", s.minVehicleSize);
    read(m, "maxPointCloudSize", s.maxPointCloudSize);
    read(m, "minPointCloudSize", s.minPointCloudSize);
    read(m, "defaultMeasurementVariancePosX", s.defaultMeasurementVariancePosX);
    read(m, "defaultMeasurementVariancePosY", s.defaultMeasurementVariancePosY);
    read(m, "defaultMeasurementVariancePosZ", s.defaultMeasurementVariancePosZ);
    read(m, "defaultMeasurementVarianceHeading", s.defaultMeasurementVarianceHeading);
    read(m, "maxPersonWithinClusterRadius", s.maxPersonWithinClusterRadius);
    read(m, "maxVehicleWithinClusterRadius", s.maxVehicleWithinClusterRadius);
    read(m, "maxTrackableMergeRadius", s.maxTrackableMergeRadius);
    read(m, "minTrackableMergeOverlap", s.minTrackableMergeOverlap);
    read(m, "suppressTrackables", s.suppressTrackables);
    read(m, "useDistancesCache", s.useDistancesCache);
    read(m, "useIOU", s.useIOU);
    read(m, "minIOUCostVehicle", s.minIOUCostVehicle);
    read(m, "minIOUCostPerson", s.minIOUCostPerson);
    read(m, "minVehicleForkingMergingHeadingDiff", s.minVehicleForkingMergingHeadingDiff);
    read(m, "mergedVehicleClusterRatio", s.mergedVehicleClusterRatio);
    // The section stays entered until the function returns, so keys outside "MahalanobisDistance"
    // have to be read above this line; one read below it would be looked up inside the section.
    utils::SettingsPathManager section(m, "MahalanobisDistance", -1);
    read(m, "useMahalanobisDistance", s.useMahalanobisDistance);
}

}  // namespace varnello::pellin::modules
