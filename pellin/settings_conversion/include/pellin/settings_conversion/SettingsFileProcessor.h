#pragma once

// Builds the settings tree of a new monitoring location from a template: the LiDARs, the
// transforms to the world frame, the event and exclusion zones and the rule table, from the values
// of a single sensor, from the second product's INI settings (Tazmel) or from the calibration
// tool's XML file (Vistrel). Every failure throws (std::runtime_error with a sentence, or the
// property tree's bad-path and bad-data errors) and leaves the output partly converted: the caller
// discards the processor. Names from clients have every space removed before use.
// Threading: one processor per request, used by one thread; no locks, no shared state.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <logging_manager/LoggedComponent.h>
#include <multi_lidar_cal/TazmelVistrelConversions.h>

namespace varnello {
namespace pellin {

class SettingsFileProcessor : public LoggedComponent {
public:
    using Tree = boost::property_tree::ptree;

    SettingsFileProcessor(const Tree& templateSettings, boost::optional<Tree> tazmelSettings,
                          boost::optional<Tree> calibrationSettings, bool keepLocationSettings,
                          bool keepCameraCalibration);
    SettingsFileProcessor(const SettingsFileProcessor&) = default;
    SettingsFileProcessor& operator=(const SettingsFileProcessor&) = default;
    ~SettingsFileProcessor() override = default;

    // Puts "Settings.CustomerAlgoSettings"; an empty name throws "Empty template file name".
    void setCustomerAlgoSettings(const std::string& fileName);
    void setLidarsContainer(std::vector<std::string> lidars);
    void setWorldLidar(std::string worldLidar);

    // One LiDAR with an identity transform to "world"; the rule table goes.
    void convertFromSingleSensor(const std::string& name, const std::string& host, const std::string& groupIp,
                                 const std::string& driver);
    // Sensors, transforms, event zones and exclusion zones of the second product's settings.
    void convertTazmelSettings();
    // Sensors and transforms of the calibration tool's file, the world LiDAR and kept cameras.
    void convertVistrelCalibrationSettings();
    // With keep-location-settings, exclusion zones name only the LiDARs of the list.
    void updateExclusionZonesLidars(const std::vector<std::string>& lidars);

    const Tree& getOutputSettings() const { return outputSettings_; }

private:
    using SensorTable = std::map<std::string, std::pair<Tree, calibration::TazmelVistrelConversions::VistrelTransform>>;

    void convertLidar(const std::string& sectionName, const Tree& section, Tree& sensors, SensorTable& table);
    void convertTransforms(const SensorTable& table, Tree& transforms);
    void addMultiTransform(Tree& transforms);
    void convertEventZone(const Tree& section, float floorCutoff, Tree& eventZones);
    void convertExclusionZone(const Tree& section, float floorCutoff, Tree& exclusionZones);
    void getPolygonPoints(const Tree& section, std::uint16_t count, Tree& polygon);
    double getValidZMax(const Tree& section);
    double getValidZMin(const Tree& section, float floorCutoff);

    // The calibration tool's conversion in named phases.
    void convertCalibrationLidars(const Tree& lidarInfo, Tree& sensors);
    void selectWorldLidar(const Tree& fileTransforms);
    void transferCalibrationTransforms(const Tree& fileTransforms, Tree& transforms);
    void keepCameras(const Tree& keptSensors, const Tree& keptTransforms, Tree& sensors, Tree& transforms) const;
    bool isKnownFrameName(const std::string& name) const;
    bool isKnownAlias(const std::string& name) const;
    std::string aliasTarget(const std::string& name) const;

    Tree templateSettings_;
    boost::optional<Tree> tazmelSettings_;
    boost::optional<Tree> calibrationSettings_;
    Tree outputSettings_;
    std::vector<std::string> lidars_;
    std::unordered_map<std::string, std::string> frameNameMap_;
    std::string worldLidar_;
    bool keepLocationSettings_;
    bool keepCameraCalibration_;
};

}  // namespace pellin
}  // namespace varnello
