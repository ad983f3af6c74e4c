#pragma once

// Reading and writing the geometric forms of the settings files on the current node of a store:
// a 3-vector ("x", "y", "z"), a quaternion ("w", "x", "y", "z") and a yaw-pitch-roll triple
// with its angle units ("units", "yaw", "pitch", "roll"). Move the cursor onto the section
// first. This header brings Eigen; include it only where these helpers are used.

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace varnello {

class SettingsManager;

namespace utils {

enum EAngleUnits { RADIANS = 0, DEGREES = 1 };

// Read without defaults: a missing key throws ptree_bad_path, a value that is not a number
// ptree_bad_data; the keys before it have been read.
Eigen::Vector3f getVector3f(const SettingsManager& settings);
// The four components as stored, not normalised.
Eigen::Quaternionf getQuaternion(const SettingsManager& settings);

void setVector3f(SettingsManager& settings, const Eigen::Vector3f& vector);
void setQuaternionf(SettingsManager& settings, const Eigen::Quaternionf& quaternion);
// angles are (yaw, pitch, roll) in radians; DEGREES converts them, any other unit but RADIANS is
// written as "unknown" with the angles unchanged.
void setYPR(SettingsManager& settings, const Eigen::Vector3f& angles, EAngleUnits units);

}  // namespace utils
}  // namespace varnello
