// The calibration tool's file: its LiDARs and the transforms between their frames, with MAC
// addresses and the world reference names as aliases of the output's frame names.

#include <pellin/settings_conversion/SettingsFileProcessor.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "ProcessorTrees.h"

namespace varnello {
namespace pellin {

using namespace processor_trees;

namespace {

bool isWorldReferenceName(const std::string& name) { return name == "world_reference_sensor" || name == "world"; }

// Overwrites (or appends, in this order) the pose of a camera transform with the origin.
void resetCameraPose(boost::property_tree::ptree& transform) {
    transform.put("Position.x", 0.0f);
    transform.put("Position.y", 0.0f);
    transform.put("Position.z", 0.0f);
    transform.put("orientationMethod", "quaternion");
    // This is the identity rotation. The Euler angles below are zeroed as well, so both
    // descriptions of the orientation agree.
    transform.put("Quaternion.w", 1.0f);
    transform.put("Quaternion.x", 0.0f);
    transform.put("Quaternion.y", 0.0f);
    transform.put("Quaternion.z", 0.0f);
    transform.put("EulerYPR.units", "degrees");
    transform.put("EulerYPR.yaw", 0.0f);
    transform.put("EulerYPR.pitch", 0.0f);
    transform.put("EulerYPR.roll", 0.0f);
}

}  // namespace

// Rebuilds the output's sensors and transforms from the calibration tree. The steps depend on each
// other: converting the LiDARs fills the alias map, and choosing the world LiDAR sets the name
// that the transfer of transforms compares against.
void SettingsFileProcessor::convertVistrelCalibrationSettings() {
    if (!calibrationSettings_) {
        throw std::runtime_error("Error: No Vistrel calibration file present. Cannot perform conversion.");
    }
    Tree& settings = outputSettings_.get_child(PROCESSOR_SETTINGS_ROOT);
    Tree keptSensors;
    Tree keptTransforms;
    // Copied before both nodes are replaced by empty ones below; keepCameras later picks the
    // cameras out of these copies.
    if (keepLocationSettings_) {
        keptSensors = settings.get_child("Sensors");
        keptTransforms = settings.get_child("Transforms");
    }
    Tree& sensors = settings.put_child("Sensors", Tree());
    Tree& transforms = settings.put_child("Transforms", Tree());
    const Tree& calibration = calibrationSettings_->get_child(PROCESSOR_SETTINGS_ROOT);
    convertCalibrationLidars(calibration.get_child("LidarInfo"), sensors);
    const Tree fileTransforms = calibration.get_child("Transforms");
    selectWorldLidar(fileTransforms);
    transferCalibrationTransforms(fileTransforms, transforms);
    // When the world is a real LiDAR, the transferred transforms end at that LiDAR, so an identity
    // transform ties it to "world". A world reference name in the calibration makes this link
    // needless.
    if (!isWorldReferenceName(worldLidar_)) {
        transforms.add_child("Transform", identityTransform(worldLidar_, "world"));
    }
    addMultiTransform(transforms);
    // Without kept location settings the rule table goes and sub-vehicle classification is
    // switched on; otherwise both stay as they are and the cameras are put back.
    if (!keepLocationSettings_) {
        settings.erase("Rules");
        settings.put(SUB_VEHICLE_KEY, true);
        return;
    }
    keepCameras(keptSensors, keptTransforms, sensors, transforms);
}

void SettingsFileProcessor::convertCalibrationLidars(const Tree& lidarInfo, Tree& sensors) {
    for (const auto& entry : lidarInfo) {
        const Tree& info = entry.second;
        const std::string name = withoutSpaces(info.get<std::string>("frameName"));
        // A LiDAR that was not asked for gets neither a sensor entry nor a MAC alias here, so the
        // transfer of transforms does not learn its name from this loop.
        if (std::find(lidars_.begin(), lidars_.end(), name) == lidars_.end()) {
            continue;
        }
        const auto ip = info.get_optional<std::string>("ip");
        const std::string host = ip ? info.get<std::string>("host", *ip) : info.get<std::string>("host");
        // emplace keeps the first entry, so a repeated MAC does not redirect an alias already
        // recorded.
        frameNameMap_.emplace(info.get<std::string>("mac"), name);
        Tree& lidar = sensors.add_child("Lidar", Tree());
        lidar.put("name", name);
        lidar.put("frameId", name);
        lidar.put("host", host);
        if (const auto groupIp = info.get_optional<std::string>("group_ip")) {
            lidar.put("group_ip", *groupIp);
        }
        if (const auto driver = info.get_optional<std::string>("driver")) {
            lidar.put("driver", *driver);
        }
    }
}

void SettingsFileProcessor::selectWorldLidar(const Tree& fileTransforms) {
    for (const auto& entry : fileTransforms) {
        const std::string from = entry.second.get<std::string>("fromFrameName");
        const std::string to = entry.second.get<std::string>("toFrameName");
        // The first transform that touches a world reference decides and ends the search, even
        // over a world LiDAR set earlier. Without such a transform the earlier choice stands, and
        // having none is an error.
        if (isWorldReferenceName(from) || isWorldReferenceName(to)) {
            if (!worldLidar_.empty()) {
                logger.warnStream() << "The supplied Vistrel transforms file contains a World reference frame, but "
                                       "one was also supplied on the command line. Using the World defined in the "
                                       "file.";
            }
            worldLidar_ = isWorldReferenceName(from) ? from : to;
            return;
        }
    }
    if (worldLidar_.empty()) {
        throw std::runtime_error("No world transform was specified.");
    }
}

void SettingsFileProcessor::transferCalibrationTransforms(const Tree& fileTransforms, Tree& transforms) {
    bool namesWorldLidar = false;
    for (const auto& entry : fileTransforms) {
        Tree transform = entry.second;
        const std::string from = withoutSpaces(transform.get<std::string>("fromFrameName"));
        const std::string to = withoutSpaces(transform.get<std::string>("toFrameName"));
        // Noted before the filter below, so even a transform that is then skipped proves that the
        // world LiDAR occurs.
        namesWorldLidar = namesWorldLidar || from == worldLidar_ || to == worldLidar_;
        // isKnownAlias accepts the world LiDAR without a map lookup, so this entry must exist
        // before aliasTarget calls at(). It also makes "world" a known frame name. Repeating it on
        // later rounds changes nothing.
        frameNameMap_.emplace(worldLidar_, "world");
        if (isKnownFrameName(from) && isKnownFrameName(to)) {
            transform.put("fromFrameName", from);
            transform.put("toFrameName", to);
        } else if (isKnownAlias(from) && isKnownAlias(to)) {
            transform.put("fromFrameName", aliasTarget(from));
            transform.put("toFrameName", aliasTarget(to));
        } else {
            continue;
        }
        transforms.add_child("Transform", transform);
    }
    if (!namesWorldLidar) {
        throw std::runtime_error("The LiDAR selected to be the world LiDAR does not exist in the calibration file.");
    }
}

void SettingsFileProcessor::keepCameras(const Tree& keptSensors, const Tree& keptTransforms, Tree& sensors,
                                        Tree& transforms) const {
    std::set<std::string> cameras;
    for (const auto& [key, sensor] : keptSensors) {
        if (key == "PTZCamera") {
            // Spaces are removed here and from the frame names below so that the two can match;
            // the sensor entry itself is copied unchanged.
            cameras.insert(withoutSpaces(sensor.get<std::string>("name")));
            sensors.add_child("PTZCamera", sensor);
        }
    }
    for (const auto& entry : keptTransforms) {
        const std::string from = withoutSpaces(entry.second.get<std::string>("fromFrameName"));
        const std::string to = withoutSpaces(entry.second.get<std::string>("toFrameName"));
        // The camera is taken to be the end that is not the world. If neither end is, the from
        // side is looked up, so a transform between two LiDARs finds no camera and is dropped.
        const std::string& camera = from == "world" ? to : from;
        if (cameras.count(camera) == 0) {
            continue;
        }
        Tree transform = entry.second;
        if (!keepCameraCalibration_) {
            resetCameraPose(transform);
        }
        transforms.add_child("Transform", transform);
    }
}

bool SettingsFileProcessor::isKnownFrameName(const std::string& name) const {
    // The map is keyed by alias, so finding a frame name means scanning its values.
    return name == worldLidar_ || std::any_of(frameNameMap_.begin(), frameNameMap_.end(),
                                              [&](const auto& alias) { return alias.second == name; });
}

bool SettingsFileProcessor::isKnownAlias(const std::string& name) const {
    return name == worldLidar_ || frameNameMap_.count(name) > 0;
}

// Throws std::out_of_range for an unknown name, so callers check isKnownAlias first.
std::string SettingsFileProcessor::aliasTarget(const std::string& name) const { return frameNameMap_.at(name); }

}  // namespace pellin
}  // namespace varnello
