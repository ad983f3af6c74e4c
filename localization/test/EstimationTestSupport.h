#pragma once
// Small builders for filter-library values in tests.

#include <initializer_list>
#include <memory>

#include <localization/ModelPDF.h>
#include <localization/StampedGaussian.h>

namespace varnello::localization::redesign::estimation::test {

MatrixWrapper::ColumnVector vectorOf(std::initializer_list<double> values);
MatrixWrapper::ColumnVector zeros(unsigned int size);
/// Diagonal matrix with `value` on the diagonal.
MatrixWrapper::SymmetricMatrix diagonal(unsigned int size, double value);
BFL::Gaussian gaussianOf(const MatrixWrapper::ColumnVector& mean, const MatrixWrapper::SymmetricMatrix& covariance);

/// Mean of the model for the given conditional arguments, after setting its step.
MatrixWrapper::ColumnVector evaluate(SystemModelPDF& model, const MatrixWrapper::ColumnVector& state, Nanoseconds step,
                                     const MatrixWrapper::ColumnVector* input = nullptr);

/// Largest absolute difference between the analytic Jacobian of `model` and a
/// central finite difference of its mean, with the given conditional
/// arguments (inputs stay fixed).
double jacobianError(BFL::AnalyticConditionalGaussianAdditiveNoise& model, const MatrixWrapper::ColumnVector& state,
                     const MatrixWrapper::ColumnVector* input = nullptr, double step = 1e-6);

}  // namespace varnello::localization::redesign::estimation::test
