#pragma once
// Conversions between the filter library's 1-based vectors and matrices and
// Eigen's 0-based ones.

#include <algorithm>

#include <Eigen/Core>

#include <wrappers/matrix/matrix_wrapper.h>
#include <wrappers/matrix/vector_wrapper.h>

namespace varnello {

/// Element (i, j) of the result is source (i+1, j+1) where the source has it, 0 beyond.
template <typename T, int N>
Eigen::Matrix<T, N, N> bflToEigenSymmetrixMatrix(MatrixWrapper::SymmetricMatrix const& source) {
    Eigen::Matrix<T, N, N> result = Eigen::Matrix<T, N, N>::Zero();
    unsigned int const rows = std::min<unsigned int>(source.rows(), N);
    unsigned int const columns = std::min<unsigned int>(source.columns(), N);
    for (unsigned int i = 0; i < rows; ++i) {
        for (unsigned int j = 0; j < columns; ++j) {
            result(i, j) = static_cast<T>(source(i + 1, j + 1));
        }
    }
    return result;
}

/// Element i of the result is source element i+1 where the source has it, 0 beyond.
template <typename T, int N>
Eigen::Matrix<T, N, 1> bflToEigenVector(MatrixWrapper::ColumnVector const& source) {
    Eigen::Matrix<T, N, 1> result = Eigen::Matrix<T, N, 1>::Zero();
    unsigned int const rows = std::min<unsigned int>(source.rows(), N);
    for (unsigned int i = 0; i < rows; ++i) {
        result(i) = static_cast<T>(source(i + 1));
    }
    return result;
}

/// The source is taken to be symmetric.
template <typename T, int N>
MatrixWrapper::SymmetricMatrix eigenToBflSymmetricMatrix(Eigen::Matrix<T, N, N> const& source) {
    MatrixWrapper::SymmetricMatrix result(N);
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j <= i; ++j) {
            result(i + 1, j + 1) = static_cast<double>(source(i, j));
        }
    }
    return result;
}

template <typename T, int N>
MatrixWrapper::ColumnVector eigenToBflVector(Eigen::Matrix<T, N, 1> const& source) {
    MatrixWrapper::ColumnVector result(N);
    for (int i = 0; i < N; ++i) {
        result(i + 1) = static_cast<double>(source(i));
    }
    return result;
}

}  // namespace varnello
