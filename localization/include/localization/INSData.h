#pragma once
// The records of an INS: geographic position, ENU velocity, body-axis rates and
// accelerations and the attitude of the body axes in ENU.

#include <cstdint>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <localization/Measurement.h>

namespace varnello::localization::redesign {
namespace ins {

/// Three components with their covariance (m/s, m/s², rad/s or rad/s² by record).
struct Vector3Record {
    Measurement<double> x;
    Measurement<double> y;
    Measurement<double> z;
    Measurement<Eigen::Matrix3d> covariance{Eigen::Matrix3d::Zero()};

    bool allValid() const { return x.valid && y.valid && z.valid; }
};

struct VelocityENU : Vector3Record {};
struct LinearAcceleration : Vector3Record {};
struct AngularRate : Vector3Record {};
struct AngularAcceleration : Vector3Record {};

/// Degrees, degrees, metres above the WGS84 ellipsoid; covariance in m² over (east, north, up).
struct PositionGeographic {
    Measurement<double> latitude;
    Measurement<double> longitude;
    Measurement<double> altitude;
    Measurement<Eigen::Matrix3d> covariance{Eigen::Matrix3d::Zero()};
};

/// A position is usable only with all four flags set.
bool isPositionValid(const PositionGeographic& position);

/// The quaternion rotates body axes into ENU.
struct OrientationENU {
    Measurement<Eigen::Quaterniond> orientation{Eigen::Quaterniond::Identity()};
    Measurement<Eigen::Matrix4d> covariance{Eigen::Matrix4d::Zero()};
};

}  // namespace ins

/// One INS record.
struct INSData {
    Measurement<std::uint64_t> timestamp;  // ns
    Measurement<std::string> frame{"INS"};
    Measurement<std::int32_t> deviceStatus{-1};
    Measurement<bool> deviceFlag;
    ins::PositionGeographic position;
    ins::VelocityENU velocity;
    ins::LinearAcceleration linearAcceleration;
    ins::OrientationENU orientation;
    ins::AngularRate angularRate;
    ins::AngularAcceleration angularAcceleration;
};

}  // namespace varnello::localization::redesign
