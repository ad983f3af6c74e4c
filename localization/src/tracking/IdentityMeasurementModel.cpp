/*
 * Measurement model whose expected measurement is the 11-element state itself plus the noise mean,
 * so the Jacobian is a constant identity matrix.
 */
#include <localization/tracking/IdentityMeasurementModel.h>

#include "../ModelSupport.h"
#include "TrackingDimensions.h"

namespace varnello::localization::redesign::estimation::tracking {
namespace {}  // namespace

IdentityMeasurementModelPDF::IdentityMeasurementModelPDF(const char* className)
    : MeasurementModelPDF(DIMENSION, 1), className_(className) {}

// The base part is copied first; the downcast is unchecked, so the caller must pass this same
// type.
void IdentityMeasurementModelPDF::assign_impl(const MeasurementModelPDF& other) {
    MeasurementModelPDF::assign_impl(other);
    // Only a model of the same type is assignable.
    className_ = static_cast<const IdentityMeasurementModelPDF&>(other).className_;
}

MatrixWrapper::ColumnVector IdentityMeasurementModelPDF::ExpectedValueGet() const {
    MatrixWrapper::ColumnVector state = detail::argument(*this, 0, DIMENSION, className_);
    detail::addNoiseMean(state, *this);
    return state;
}

MatrixWrapper::Matrix IdentityMeasurementModelPDF::dfGet(unsigned int i) const {
    // Unlike the mean, the Jacobian does not read argument 0, so it needs no state to be set
    // first.
    detail::requireStateJacobian(i, className_);
    return detail::identityMatrix(DIMENSION);
}

}  // namespace varnello::localization::redesign::estimation::tracking
