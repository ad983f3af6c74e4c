#pragma once

// Sensor transforms in the second product's convention (position and intrinsic yaw, pitch, roll)
// and in the calibration tool's (position and unit quaternion in a frame whose x and y axes are
// exchanged). Eigen only: the settings conversion and the publishers include this header.
// Threading: plain functions without state; any thread at any time.

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace varnello {
namespace calibration {
namespace TazmelVistrelConversions {

struct TazmelTransform {
    Eigen::Vector3f position = Eigen::Vector3f::Zero();
    // Radians: element 0 yaw (about z), 1 pitch (about y), 2 roll (about x); R = Rz * Ry * Rx.
    Eigen::Vector3f yawPitchRoll = Eigen::Vector3f::Zero();
};

struct VistrelTransform {
    Eigen::Vector3f position = Eigen::Vector3f::Zero();
    // Always assigned before it is read.
    Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
};

VistrelTransform convertTazmelToVistrel(const TazmelTransform& transform);
// x, y, z a position; roll, pitch, yaw in degrees.
VistrelTransform convertTazmelToVistrel(double x, double y, double z, double roll, double pitch, double yaw);
// (v.y, v.x, v.z): a vector of the calibration tool's frame in the second product's.
Eigen::Vector3f convertVistrelVectorToTazmel(const Eigen::Vector3f& vector);

}  // namespace TazmelVistrelConversions
}  // namespace calibration
}  // namespace varnello
