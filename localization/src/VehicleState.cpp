/*
 * Converts between the filter's flat state vector of 14 elements and the structured VehicleState,
 * and derives a Pose or readable text from them. Counted from zero, the vector holds position at
 * 0, velocity at 3, acceleration at 5, the orientation quaternion (w, x, y, z) at 7 and angular
 * velocity at 11. These offsets are repeated in stateToVehicleState, stateToPose and the
 * BFLVehicleState constructor, so a change of layout must be made in all three.
 */
#include <localization/VehicleState.h>

#include <iomanip>
#include <ostream>

#include <localization/BFLVehicleState.h>
#include <localization/BflConversions.h>
#include <localization/StampedGaussian.h>

namespace varnello::localization::redesign::estimation {
namespace {

// The sum of the parts: 3 + 2 + 2 + 4 + 3.
constexpr int STATE_DIMENSION = 14;

// Cuts out N elements from a zero-based offset together with the matching diagonal block of the
// covariance. Correlations with the other parts are dropped.
template <int N>
Gaussian<double, N> block(const Eigen::Matrix<double, STATE_DIMENSION, 1>& mean,
                          const Eigen::Matrix<double, STATE_DIMENSION, STATE_DIMENSION>& covariance, int first) {
    Gaussian<double, N> part;
    part.mean = mean.segment<N>(first);
    part.covariance = covariance.block<N, N>(first, first);
    return part;
}

// Takes a zero-based offset but writes one-based, as ColumnVector counts from 1: offset 7 with N =
// 4 fills elements 8 to 11. An absent part leaves what is already there, and the covariance is not
// written.
template <int N>
void writeIfPresent(MatrixWrapper::ColumnVector& out, const boost::optional<Gaussian<double, N>>& part, int first) {
    if (part) {
        for (int i = 0; i < N; ++i) {
            out(first + i + 1) = part->mean(i);
        }
    }
}

/// One line: the label right-aligned in 45 characters, the value.
template <typename Part, typename Read>
void line(std::ostream& out, const char* label, const Part& part, Read read) {
    // The width applies to the next output only, so it is set again for each label.
    out << std::setw(45) << label;
    if (part) {
        out << read(*part);
    } else {
        out << "n/a";
    }
    out << "\n";
}

}  // namespace

// Fills all five parts. The quaternion is copied as the filter has it, without the normalisation
// that stateToPose does.
VehicleState stateToVehicleState(const StampedGaussian& state) {
    const auto mean = bflToEigenVector<double, STATE_DIMENSION>(state.distribution.ExpectedValueGet());
    const auto covariance = bflToEigenSymmetrixMatrix<double, STATE_DIMENSION>(state.distribution.CovarianceGet());
    VehicleState result;
    result.timestamp = state.timestamp;
    result.position = block<3>(mean, covariance, 0);
    result.velocity = block<2>(mean, covariance, 3);
    result.acceleration = block<2>(mean, covariance, 5);
    result.orientation = block<4>(mean, covariance, 7);
    result.angularVelocity = block<3>(mean, covariance, 11);
    return result;
}

Pose stateToPose(const StampedGaussian& state) {
    const auto mean = bflToEigenVector<double, STATE_DIMENSION>(state.distribution.ExpectedValueGet());
    Eigen::Quaternionf orientation(static_cast<float>(mean(7)), static_cast<float>(mean(8)),
                                   static_cast<float>(mean(9)), static_cast<float>(mean(10)));
    // The estimated mean need not have unit length: (2, 0, 0, 0) becomes (1, 0, 0, 0). A zero
    // quaternion cannot be normalised, and a NaN norm also fails this test; both give the
    // identity.
    if (orientation.norm() > 0.0f) {
        orientation.normalize();
    } else {
        orientation = Eigen::Quaternionf::Identity();
    }
    Eigen::Vector3f const position = mean.head<3>().cast<float>();
    return Pose(position, orientation, static_cast<int64_t>(state.timestamp));
}

BFLVehicleState::BFLVehicleState(const VehicleState& state) : MatrixWrapper::ColumnVector(STATE_DIMENSION) {
    // Through the base reference, the assignment below is the vector's own fill with one number,
    // which sets each element.
    MatrixWrapper::ColumnVector& self = *this;
    self = 0.0;
    // Element 8 is the quaternion's w, so a state without orientation gets the identity rotation
    // instead of an invalid zero quaternion. It has to come before the writes, which replace it
    // when an orientation is present.
    self(8) = 1.0;
    writeIfPresent(self, state.position, 0);
    writeIfPresent(self, state.velocity, 3);
    writeIfPresent(self, state.acceleration, 5);
    writeIfPresent(self, state.orientation, 7);
    writeIfPresent(self, state.angularVelocity, 11);
}

std::ostream& operator<<(std::ostream& out, const VehicleState& state) {
    // fixed and the precision stay set on the stream, which is how the values written by line get
    // five decimals too.
    out << std::setw(45) << "timestamp: " << std::fixed << std::setprecision(5) << state.timestamp << "\n";
    // Generic because the parts differ in size. The index counts within the part: velocity and
    // acceleration have two elements, so index 1 is their z.
    const auto element = [](int i) { return [i](const auto& part) { return part.mean(i); }; };
    line(out, "global position (x): ", state.position, element(0));
    line(out, "global position (y): ", state.position, element(1));
    line(out, "global position (z): ", state.position, element(2));
    line(out, "body velocity (x): ", state.velocity, element(0));
    line(out, "body velocity (z): ", state.velocity, element(1));
    line(out, "body acceleration (x): ", state.acceleration, element(0));
    line(out, "body acceleration (z): ", state.acceleration, element(1));
    line(out, "body to global quaternion (w): ", state.orientation, element(0));
    line(out, "body to global quaternion (x): ", state.orientation, element(1));
    line(out, "body to global quaternion (y): ", state.orientation, element(2));
    line(out, "body to global quaternion (z): ", state.orientation, element(3));
    line(out, "body angular velocity (x): ", state.angularVelocity, element(0));
    line(out, "body angular velocity (y): ", state.angularVelocity, element(1));
    line(out, "body angular velocity (z): ", state.angularVelocity, element(2));
    return out;
}

}  // namespace varnello::localization::redesign::estimation
