/*
 * Describes an object moving at constant velocity, observed by its position alone, as a pair of
 * models for a BFL filter. The state holds three position values followed by the three matching
 * velocities, counted from 1, so axis and axis + 3 belong together. Both models are linear, so
 * their Jacobians do not depend on the state, and the system one varies with the time step only.
 */
#include <localization/BlobModels.h>

#include "ModelSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

constexpr unsigned int STATE_DIMENSION = 6;
constexpr unsigned int MEASUREMENT_DIMENSION = 3;

}  // namespace

using namespace detail;

BlobSystemModelPDF::BlobSystemModelPDF(const BFL::Gaussian& additiveNoise) : SystemModelPDF(additiveNoise, 1) {}

MatrixWrapper::ColumnVector BlobSystemModelPDF::ExpectedValueGet() const {
    MatrixWrapper::ColumnVector state = argument(*this, 0, STATE_DIMENSION, "BlobSystemModelPDF");
    const double dt = seconds(timeStep);
    for (unsigned int axis = 1; axis <= 3; ++axis) {
        // Only elements 1 to 3 are written, so the velocities read here are still the old ones. A
        // position of 2 with velocity 4 and dt = 0.5 becomes 4.
        state(axis) += state(axis + 3) * dt;
    }
    addNoiseMean(state, *this);
    return state;
}

MatrixWrapper::Matrix BlobSystemModelPDF::dfGet(unsigned int i) const {
    requireStateJacobian(i, "BlobSystemModelPDF");
    MatrixWrapper::Matrix F = identityMatrix(STATE_DIMENSION);
    const double dt = seconds(timeStep);
    for (unsigned int axis = 1; axis <= 3; ++axis) {
        // The derivative of the new position by the velocity on the same axis; it must match the
        // update in ExpectedValueGet.
        F(axis, axis + 3) = dt;
    }
    return F;
}

std::unique_ptr<SystemModelPDF> BlobSystemModelPDF::clone_impl() const {
    return std::make_unique<BlobSystemModelPDF>(*this);
}

BlobMeasurementModelPDF::BlobMeasurementModelPDF() : MeasurementModelPDF(MEASUREMENT_DIMENSION, 1) {}

MatrixWrapper::ColumnVector BlobMeasurementModelPDF::ExpectedValueGet() const {
    // Copies just the first three state values. This works because the position leads the state;
    // reordering the state would call for an explicit selection here and in dfGet.
    MatrixWrapper::ColumnVector measurement = vectorFromArray(
        bfl_storage::values(argument(*this, 0, STATE_DIMENSION, "BlobMeasurementModelPDF")), MEASUREMENT_DIMENSION);
    addNoiseMean(measurement, *this);
    return measurement;
}

MatrixWrapper::Matrix BlobMeasurementModelPDF::dfGet(unsigned int i) const {
    requireStateJacobian(i, "BlobMeasurementModelPDF");
    MatrixWrapper::Matrix H = zeroMatrix(MEASUREMENT_DIMENSION, STATE_DIMENSION);
    for (unsigned int axis = 1; axis <= MEASUREMENT_DIMENSION; ++axis) {
        H(axis, axis) = 1.0;
    }
    return H;
}

std::unique_ptr<MeasurementModelPDF> BlobMeasurementModelPDF::clone_impl() const {
    return std::make_unique<BlobMeasurementModelPDF>(*this);
}

}  // namespace varnello::localization::redesign::estimation
