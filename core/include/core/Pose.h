#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>

namespace varnello {

class SettingsManager;

/// A rigid-body pose: position, orientation and time stamp (0 marks a static pose).
/// Holds a vectorised quaternion, so it must be allocated with Eigen's alignment.
class Pose {
public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    /// Below this |cos(pitch)| the pitch counts as +-90 degrees when angles are extracted.
    static constexpr float ROTATION_AMBIGUITY_LIMIT = 0.0001f;

    Pose();
    Pose(const Eigen::Vector3f& position, const Eigen::Quaternionf& orientation, const int64_t& stamp);
    /// Takes the translation and the quaternion of the 3x3 block as it is (not orthonormalised).
    Pose(const Eigen::Affine3f& transform, const int64_t& stamp);
    Pose(const Pose& other) = default;
    void operator=(const Pose& other);

    const Eigen::Vector3f& position() const { return position_; }
    Eigen::Vector3f& positionRef() { return position_; }
    const Eigen::Quaternionf& orientation() const { return orientation_; }
    Eigen::Quaternionf& orientationRef() { return orientation_; }
    const int64_t& stamp() const { return stamp_; }
    int64_t& stampRef() { return stamp_; }

    void setPosition(const Eigen::Vector3f& position);
    void setPosition(float x, float y, float z);
    void setOrientation(const Eigen::Quaternionf& orientation);
    /// Note the order: w first.
    void setOrientation(float w, float x, float y, float z);
    void setOrientationFromExtrinsicYPR(const Eigen::Vector3f& ypr);
    void setOrientationFromExtrinsicYPR(float yaw, float pitch, float roll);
    void setOrientationFromIntrinsicYPR(const Eigen::Vector3f& ypr);
    void setOrientationFromIntrinsicYPR(float yaw, float pitch, float roll);
    void setStamp(int64_t stamp);
    void reset();

    Eigen::Matrix4f toTransform() const;
    Eigen::Matrix4f toInverseTransform() const;
    Pose toInversePose() const;
    Eigen::Vector3f toRotationExtrinsicYPR() const;
    Eigen::Vector3f toRotationIntrinsicYPR() const;

private:
    Eigen::Vector3f position_;
    Eigen::Quaternionf orientation_;
    int64_t stamp_;
};

// Yaw-pitch-roll triples are (yaw, pitch, roll) in radians.
// Extrinsic: R = Rx(roll) * Ry(pitch) * Rz(yaw); intrinsic: R = Rz(yaw) * Ry(pitch) * Rx(roll).
Eigen::Quaternionf rotationExtrinsicYPRToQuaternion(const Eigen::Vector3f& ypr);
Eigen::Quaternionf rotationIntrinsicYPRToQuaternion(const Eigen::Vector3f& ypr);
Eigen::Vector3f quaternionToRotationExtrinsicYPR(Eigen::Quaternionf q);
Eigen::Vector3f quaternionToRotationIntrinsicYPR(Eigen::Quaternionf q);

Eigen::Matrix4f toTransformFromExtrinsicYPR(const Eigen::Vector3f& position, const Eigen::Vector3f& ypr);
Eigen::Matrix4f toTransformFromIntrinsicYPR(const Eigen::Vector3f& position, const Eigen::Vector3f& ypr);
Eigen::Matrix4f toInverseTransformFromExtrinsicYPR(const Eigen::Vector3f& position, const Eigen::Vector3f& ypr);
Eigen::Matrix4f toInverseTransformFromIntrinsicYPR(const Eigen::Vector3f& position, const Eigen::Vector3f& ypr);

Eigen::Matrix4f poseToTransform(const Pose& pose);
Eigen::Matrix4f poseToInverseTransform(const Pose& pose);
Eigen::Affine3f poseToAffine3f(const Pose& pose);
Eigen::Vector3f poseToRotationExtrinsicYPR(const Pose& pose);
Eigen::Vector3f poseToRotationIntrinsicYPR(const Pose& pose);

/// Reads "Position", "orientationMethod" and "Quaternion" or "EulerYPR" at the cursor (the store is
/// not moved). The quaternion is normalised; a zero quaternion throws std::runtime_error.
/// An unknown method gives the identity orientation and a warning.
Pose getPose(const SettingsManager& settings);
/// Writes the pose at the cursor, both as quaternion and as extrinsic angles in degrees.
void setPose(SettingsManager& settings, Pose pose);
/// Reads "yaw", "pitch", "roll" and "units" at the cursor ("radians", else degrees).
Eigen::Quaternionf getQuaternionFromYPR(const SettingsManager& settings);

/// The extrinsic yaw of the quaternion (x, y, z, w); unmangled for callers outside C++.
extern "C" float getYawFromQuaternion(float x, float y, float z, float w);

}  // namespace varnello
