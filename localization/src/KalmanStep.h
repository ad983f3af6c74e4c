#pragma once
// The arithmetic of one extended Kalman prediction and one measurement
// update, on the filter library's containers but computed with Eigen (not
// installed; the estimator's own implementation).
//
// Sizes the system uses (states of 6, 11 and 14 values; measurements of 3, 11
// and 17 values with them) run on fixed-size matrices on the stack and
// allocate nothing; any other size runs the same code on dynamic matrices.
// Nothing here keeps state: the functions are reentrant. Every function
// checks the sizes of its arguments first and throws std::invalid_argument on
// a mismatch, leaving its outputs unchanged.

#include <wrappers/matrix/matrix_wrapper.h>
#include <wrappers/matrix/vector_wrapper.h>

namespace varnello::localization::redesign::estimation::detail {

/// covariance := F·covariance·Fᵀ + Q, all n x n.
void predictCovariance(MatrixWrapper::SymmetricMatrix& covariance, const MatrixWrapper::Matrix& F,
                       const MatrixWrapper::SymmetricMatrix& Q);

/// Measurement update of (mean, covariance), n values, with the m x n
/// Jacobian H, the measurement z, the expected measurement h and its noise
/// covariance R: with S = H·P·Hᵀ + R and K = P·Hᵀ·S⁻¹, mean += K·(z − h) and
/// covariance −= K·H·P. S is factorised (Cholesky, or LDLT when S is only
/// semi-definite), never inverted; the covariance stays exactly symmetric.
/// Throws std::runtime_error, outputs unchanged, when S cannot be factorised.
void correctGaussian(MatrixWrapper::ColumnVector& mean, MatrixWrapper::SymmetricMatrix& covariance,
                     const MatrixWrapper::Matrix& H, const MatrixWrapper::ColumnVector& z,
                     const MatrixWrapper::ColumnVector& h, const MatrixWrapper::SymmetricMatrix& R);

/// H·P·Hᵀ + R.
MatrixWrapper::SymmetricMatrix innovationCovariance(const MatrixWrapper::Matrix& H,
                                                    const MatrixWrapper::SymmetricMatrix& P,
                                                    const MatrixWrapper::SymmetricMatrix& R);

}  // namespace varnello::localization::redesign::estimation::detail
