#pragma once
// The platform state every localization reports, and its conversions.

#include <cstdint>
#include <iosfwd>

#include <boost/optional.hpp>

#include <core/Gaussian.h>
#include <core/Pose.h>

namespace varnello::localization::redesign::estimation {

struct StampedGaussian;

/// Each part is optional; a default state has time 0 and no part.
struct VehicleState {
    /// Nanoseconds.
    std::uint64_t timestamp = 0;
    /// Global position (m).
    boost::optional<Gaussian<double, 3>> position;
    /// Body velocity x and z (m/s); there is no y.
    boost::optional<Gaussian<double, 2>> velocity;
    /// Body acceleration x and z (m/s²).
    boost::optional<Gaussian<double, 2>> acceleration;
    /// Body-to-global quaternion, mean (w, x, y, z).
    boost::optional<Gaussian<double, 4>> orientation;
    /// Body angular velocity (rad/s).
    boost::optional<Gaussian<double, 3>> angularVelocity;
};

/// All five parts from the 14-value state; cross covariances are dropped and
/// the quaternion is kept as it is.
VehicleState stateToVehicleState(const StampedGaussian& state);

/// Position and unit orientation of the 14-value state.
Pose stateToPose(const StampedGaussian& state);

/// Fifteen labelled lines (fixed, 5 decimals); an absent part prints "n/a".
std::ostream& operator<<(std::ostream& out, const VehicleState& state);

}  // namespace varnello::localization::redesign::estimation
