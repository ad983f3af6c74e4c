#include <localization/tracking/IdentityMeasurementModel.h>

#include "../ModelSupport.h"

namespace varnello::localization::redesign::estimation::tracking {
namespace {

constexpr unsigned int DIMENSION = 11;

}  // namespace

IdentityMeasurementModelPDF::IdentityMeasurementModelPDF(const char* className)
    : MeasurementModelPDF(DIMENSION, 1), className_(className) {}

MatrixWrapper::ColumnVector IdentityMeasurementModelPDF::ExpectedValueGet() const {
    MatrixWrapper::ColumnVector state = detail::argument(*this, 0, DIMENSION, className_);
    detail::addNoiseMean(state, *this);
    return state;
}

MatrixWrapper::Matrix IdentityMeasurementModelPDF::dfGet(unsigned int i) const {
    detail::requireStateJacobian(i, className_);
    return detail::identityMatrix(DIMENSION);
}

}  // namespace varnello::localization::redesign::estimation::tracking
