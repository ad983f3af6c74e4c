/*
 * Wraps the automotive process and measurement functions as system and measurement models for a
 * Bayesian filter built on BFL. Each model reads the state from conditional argument 0, passes its
 * values to the plain functions, and turns the resulting array back into a BFL vector or matrix.
 * BFL vectors count from 1, so every index here is one higher than in the arrays: the state
 * quaternion sits at 8-11 and the measured one at 5-8. The expected values use a normalised
 * quaternion, and the mean of the noise is added last.
 */
#include <localization/AutomotiveModels.h>

#include <cmath>

#include <localization/AutomotiveModelFunctions.h>

#include "ModelSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

constexpr unsigned int STATE_DIMENSION = 14;
constexpr unsigned int MEASUREMENT_DIMENSION = 17;

}  // namespace

using namespace detail;

// Scales elements 8 to 11 to unit length in place. This fits the state layout only; in a
// measurement vector the same indices hold other quantities.
void normalizeQuaternionPart(MatrixWrapper::ColumnVector& v) {
    if (v.rows() < 11) {
        throw std::invalid_argument("Cannot normalize the quaternion of a vector with fewer than 11 values.");
    }
    const double norm = std::sqrt(v(8) * v(8) + v(9) * v(9) + v(10) * v(10) + v(11) * v(11));
    // Written as a negated comparison so that a NaN norm is rejected too; norm < 0.001 would be
    // false for NaN and let it through.
    if (!(norm >= 0.001)) {
        throw std::runtime_error(
            "Quaternions representing rotations should always have a non-zero norm. Cannot normalize quaternion "
            "whose norm is nearly zero.");
    }
    for (unsigned int i = 8; i <= 11; ++i) {
        v(i) /= norm;
    }
}

// A variance of 1e12, a standard deviation of one million, gives a component next to no weight in
// an update. Callers can start from this matrix and lower the entries they have really measured.
MatrixWrapper::SymmetricMatrix getInfiniteCovariance() {
    MatrixWrapper::SymmetricMatrix covariance(MEASUREMENT_DIMENSION);
    covariance = 0.0;
    for (unsigned int i = 1; i <= MEASUREMENT_DIMENSION; ++i) {
        covariance(i, i) = 1e12;
    }
    return covariance;
}

MatrixWrapper::ColumnVector getZeroMeasurement() {
    MatrixWrapper::ColumnVector measurement(MEASUREMENT_DIMENSION);
    measurement = 0.0;
    // Element 5 is the quaternion's w, so the placeholder attitude is the identity. Four zeros
    // would not describe a rotation.
    measurement(5) = 1.0;
    return measurement;
}

AutomotiveSystemModelPDF::AutomotiveSystemModelPDF(const BFL::Gaussian& additiveNoise)
    : SystemModelPDF(additiveNoise, 1) {}

MatrixWrapper::ColumnVector AutomotiveSystemModelPDF::ExpectedValueGet() const {
    MatrixWrapper::ColumnVector s = argument(*this, 0, STATE_DIMENSION, "AutomotiveSystemModelPDF");
    normalizeQuaternionPart(s);
    double out[STATE_DIMENSION] = {};
    automotiveProcessModel(s(1), s(2), s(3), s(4), s(5), s(6), s(7), s(8), s(9), s(10), s(11), s(12), s(13), s(14),
                           seconds(timeStep), out);
    MatrixWrapper::ColumnVector predicted = vectorFromArray(out, STATE_DIMENSION);
    // The process model's truncated rotation step changes the quaternion's length slightly, so the
    // prediction is normalised again. The noise mean comes afterwards and is not part of that
    // scaling.
    normalizeQuaternionPart(predicted);
    addNoiseMean(predicted, *this);
    return predicted;
}

// Differentiates automotiveProcessModel alone, at the quaternion as given; the two normalisations
// in ExpectedValueGet are not part of the derivative. The zero-initialised array is required,
// since the Jacobian function skips entries that are zero.
MatrixWrapper::Matrix AutomotiveSystemModelPDF::dfGet(unsigned int i) const {
    requireStateJacobian(i, "AutomotiveSystemModelPDF");
    const VectorView s = argumentView(*this, 0, STATE_DIMENSION, "AutomotiveSystemModelPDF");
    double out[STATE_DIMENSION * STATE_DIMENSION] = {};
    automotiveProcessModelJacobian(s(4), s(6), s(7), s(8), s(9), s(10), s(11), s(12), s(13), s(14), seconds(timeStep),
                                   out);
    return matrixFromRows(out, STATE_DIMENSION, STATE_DIMENSION);
}

std::unique_ptr<SystemModelPDF> AutomotiveSystemModelPDF::clone_impl() const {
    return std::make_unique<AutomotiveSystemModelPDF>(*this);
}

AutomotiveMeasurementModelPDF::AutomotiveMeasurementModelPDF() : MeasurementModelPDF(MEASUREMENT_DIMENSION, 1) {}

MatrixWrapper::ColumnVector AutomotiveMeasurementModelPDF::ExpectedValueGet() const {
    MatrixWrapper::ColumnVector s = argument(*this, 0, STATE_DIMENSION, "AutomotiveMeasurementModelPDF");
    normalizeQuaternionPart(s);
    double out[MEASUREMENT_DIMENSION] = {};
    automotiveMeasurementModel(s(1), s(2), s(3), s(4), s(5), s(6), s(7), s(8), s(9), s(10), s(11), s(12), s(13), s(14),
                               out);
    MatrixWrapper::ColumnVector expected = vectorFromArray(out, MEASUREMENT_DIMENSION);
    addNoiseMean(expected, *this);
    return expected;
}

MatrixWrapper::Matrix AutomotiveMeasurementModelPDF::dfGet(unsigned int i) const {
    requireStateJacobian(i, "AutomotiveMeasurementModelPDF");
    const VectorView s = argumentView(*this, 0, STATE_DIMENSION, "AutomotiveMeasurementModelPDF");
    double out[MEASUREMENT_DIMENSION * STATE_DIMENSION] = {};
    automotiveMeasurementModelJacobian(s(4), s(5), s(6), s(7), s(8), s(9), s(10), s(11), out);
    return matrixFromRows(out, MEASUREMENT_DIMENSION, STATE_DIMENSION);
}

// A quaternion and its negative describe the same attitude, yet their difference is large. The
// measured one is negated when it points away from the state's: with state (1, 0, 0, 0) and
// measurement (-0.99, 0, 0, -0.14), the dot product is -0.99 and z becomes (0.99, 0, 0, 0.14).
// Without this the filter would see a residual of nearly 2 in w for a small rotation. Vectors of
// unsuitable size are left untouched rather than reported.
void AutomotiveMeasurementModelPDF::sanitizeMeasurement(MatrixWrapper::ColumnVector& z) const {
    const MatrixWrapper::ColumnVector& state = ConditionalArgumentGet(0);
    if (state.rows() != STATE_DIMENSION || z.rows() < 8) {
        return;
    }
    const VectorView quaternion(state);
    double dot = 0.0;
    for (unsigned int i = 0; i < 4; ++i) {
        dot += quaternion(8 + i) * z(5 + i);
    }
    if (dot < 0.0) {
        for (unsigned int i = 5; i <= 8; ++i) {
            z(i) = -z(i);
        }
    }
}

std::unique_ptr<MeasurementModelPDF> AutomotiveMeasurementModelPDF::clone_impl() const {
    return std::make_unique<AutomotiveMeasurementModelPDF>(*this);
}

}  // namespace varnello::localization::redesign::estimation
