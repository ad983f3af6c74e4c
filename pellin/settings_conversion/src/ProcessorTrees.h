#pragma once

// Small tree helpers shared by the two sources of the settings file processor.

#include <algorithm>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace pellin {
namespace processor_trees {

constexpr const char* PROCESSOR_SETTINGS_ROOT = "Settings";
constexpr const char* SUB_VEHICLE_KEY = "TrackerPipeline.TrackableClassifier.useSubVehicleClassification";

// Every space character goes, not only leading and trailing ones.
inline std::string withoutSpaces(std::string name) {
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name;
}

// A transform from one frame to another with position 0 and the identity quaternion, its values
// written as integers.
inline boost::property_tree::ptree identityTransform(const std::string& from, const std::string& to) {
    boost::property_tree::ptree transform;
    transform.add("fromFrameName", from);
    transform.add("toFrameName", to);
    transform.add("Position.x", 0);
    transform.add("Position.y", 0);
    transform.add("Position.z", 0);
    transform.add("orientationMethod", "quaternion");
    transform.add("Quaternion.w", 1);
    transform.add("Quaternion.x", 0);
    transform.add("Quaternion.y", 0);
    transform.add("Quaternion.z", 0);
    return transform;
}

}  // namespace processor_trees
}  // namespace pellin
}  // namespace varnello
