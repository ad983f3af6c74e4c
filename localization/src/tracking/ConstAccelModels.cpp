/*
 * Motion and measurement models for tracking an object with constant acceleration, for use in a
 * Bayesian filter. The state has 11 elements, counted from 1: position 1 to 3, velocity 4 to 6,
 * acceleration 7 to 9, heading 10 and its rate 11. One motion model works in a fixed frame, the
 * other in the frame of a moving platform whose state is a second argument. In both,
 * ExpectedValueGet advances the state by timeStep and dfGet gives the matching derivative, so the
 * two must be changed together.
 */
#include <localization/tracking/ConstAccelModels.h>

#include "../ModelSupport.h"

namespace varnello::localization::redesign::estimation::tracking {
namespace {

constexpr unsigned int DIMENSION = 11;
constexpr unsigned int PLATFORM_DIMENSION = 14;

}  // namespace

using namespace detail;

// The 1 is the number of arguments the model is conditioned on: just the state, at index 0.
ConstAccelSystemModelPDF::ConstAccelSystemModelPDF(const BFL::Gaussian& additiveNoise)
    : SystemModelPDF(additiveNoise, 1) {}

MatrixWrapper::ColumnVector ConstAccelSystemModelPDF::ExpectedValueGet() const {
    MatrixWrapper::ColumnVector state = argument(*this, 0, DIMENSION, "ConstAccelSystemModelPDF");
    const double dt = seconds(timeStep);
    // Position is advanced before velocity, so it uses the velocity from the start of the step:
    // with dt 0.1, velocity 2 and acceleration 1, position grows by 0.2 and velocity becomes 2.1.
    // Heading and its rate are not advanced here.
    for (unsigned int axis = 1; axis <= 3; ++axis) {
        state(axis) += state(axis + 3) * dt;
        state(axis + 3) += state(axis + 6) * dt;
    }
    addNoiseMean(state, *this);
    return state;
}

MatrixWrapper::Matrix ConstAccelSystemModelPDF::dfGet(unsigned int i) const {
    requireStateJacobian(i, "ConstAccelSystemModelPDF");
    const double dt = seconds(timeStep);
    MatrixWrapper::Matrix F = identityMatrix(DIMENSION);
    // Rows 1 to 3 tie position to velocity, as in F(1, 4), and rows 4 to 6 velocity to
    // acceleration, as in F(4, 7).
    for (unsigned int row = 1; row <= 6; ++row) {
        F(row, row + 3) = dt;
    }
    return F;
}

// Copies the whole model, noise included. A derived class needs its own override, or its clones
// would be of this type.
std::unique_ptr<SystemModelPDF> ConstAccelSystemModelPDF::clone_impl() const {
    return std::make_unique<ConstAccelSystemModelPDF>(*this);
}

// Conditioned on two arguments: the tracked state at index 0 and the platform state at index 1.
ConstAccelSystemModelMobilePDF::ConstAccelSystemModelMobilePDF(const BFL::Gaussian& additiveNoise)
    : SystemModelPDF(additiveNoise, 2) {}

// Seen from a platform that moves forward at V and turns at Omega, a point at
// rest in the world moves backwards by V and turns by -Omega about the
// platform: d(x, y)/dt = (-V + Omega*y, -Omega*x), the same sense as the
// heading, which turns by -Omega.
MatrixWrapper::ColumnVector ConstAccelSystemModelMobilePDF::ExpectedValueGet() const {
    MatrixWrapper::ColumnVector state = argument(*this, 0, DIMENSION, "ConstAccelSystemModelMobilePDF");
    const VectorView platform = argumentView(*this, 1, PLATFORM_DIMENSION, "ConstAccelSystemModelMobilePDF");
    // The indices count from 1 and fit the layout BFLVehicleState writes: 4 is the first velocity
    // element and 14 the last angular velocity element.
    const double V = platform(4);
    const double Omega = platform(14);
    const double dt = seconds(timeStep);
    state(1) += (state(4) - V + Omega * state(2)) * dt;
    state(2) += (state(5) - Omega * state(1)) * dt;
    state(3) += state(6) * dt;
    // Velocities follow the positions, which need their values from the start of the step.
    for (unsigned int axis = 4; axis <= 6; ++axis) {
        state(axis) += state(axis + 3) * dt;
    }
    // The heading is relative to the platform, so its turn is subtracted: rate 0.5, Omega 0.2 and
    // dt 0.1 add 0.03.
    state(10) += (state(11) - Omega) * dt;
    addNoiseMean(state, *this);
    return state;
}

// Differentiates by the tracked state only. V is a plain offset and leaves no entry, while Omega
// multiplies the position and therefore does.
MatrixWrapper::Matrix ConstAccelSystemModelMobilePDF::dfGet(unsigned int i) const {
    requireStateJacobian(i, "ConstAccelSystemModelMobilePDF");
    const VectorView platform = argumentView(*this, 1, PLATFORM_DIMENSION, "ConstAccelSystemModelMobilePDF");
    const double Omega = platform(14);
    const double dt = seconds(timeStep);
    MatrixWrapper::Matrix F = identityMatrix(DIMENSION);
    F(1, 2) = Omega * dt;
    F(2, 1) = -Omega * dt;
    for (unsigned int row = 1; row <= 6; ++row) {
        F(row, row + 3) = dt;
    }
    F(10, 11) = dt;
    return F;
}

std::unique_ptr<SystemModelPDF> ConstAccelSystemModelMobilePDF::clone_impl() const {
    return std::make_unique<ConstAccelSystemModelMobilePDF>(*this);
}

ConstAccelMeasurementModelPDF::ConstAccelMeasurementModelPDF()
    : IdentityMeasurementModelPDF("ConstAccelMeasurementModelPDF") {}

std::unique_ptr<MeasurementModelPDF> ConstAccelMeasurementModelPDF::clone_impl() const {
    return std::make_unique<ConstAccelMeasurementModelPDF>(*this);
}

}  // namespace varnello::localization::redesign::estimation::tracking
