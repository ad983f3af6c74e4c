#pragma once
// Conversions between the filter library's 1-based vectors and matrices and
// Eigen's 0-based ones.
//
// The library's const element accessors copy the whole container for every
// element they return, so everything here reads and writes the uBLAS storage
// underneath instead: a column vector and a matrix are contiguous (the
// matrix row by row), a symmetric matrix keeps only its lower triangle,
// packed row by row.

#include <algorithm>
#include <cstddef>

#include <Eigen/Core>

#include <wrappers/matrix/matrix_wrapper.h>
#include <wrappers/matrix/vector_wrapper.h>

namespace varnello {

namespace bfl_storage {

/// Offset of 0-based element (i, j) in the packed lower triangle of a
/// symmetric matrix; either triangle may be asked for.
inline std::size_t packedIndex(std::size_t i, std::size_t j) {
    return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

inline const double* values(const MatrixWrapper::ColumnVector& v) { return v.data().begin(); }
inline double* values(MatrixWrapper::ColumnVector& v) { return v.data().begin(); }
/// Row-major elements of a matrix.
inline const double* values(const MatrixWrapper::Matrix& m) { return m.data().begin(); }
inline double* values(MatrixWrapper::Matrix& m) { return m.data().begin(); }
/// Packed lower triangle of a symmetric matrix (see packedIndex).
inline const double* values(const MatrixWrapper::SymmetricMatrix& m) { return m.data().begin(); }
inline double* values(MatrixWrapper::SymmetricMatrix& m) { return m.data().begin(); }

/// to := from. The library's vector assignment copies through a temporary;
/// this writes the storage in place and allocates only when the lengths differ.
inline void assign(MatrixWrapper::ColumnVector& to, const MatrixWrapper::ColumnVector& from) {
    if (to.size() != from.size()) {
        to = from;
        return;
    }
    std::copy_n(values(from), from.size(), values(to));
}

/// to := from, of the same size (the packed lower triangle copied in place).
inline void assignSameSize(MatrixWrapper::SymmetricMatrix& to, const MatrixWrapper::SymmetricMatrix& from) {
    const std::size_t n = from.size1();
    std::copy_n(values(from), n * (n + 1) / 2, values(to));
}

}  // namespace bfl_storage

/// Element (i, j) of the result is source (i+1, j+1) where the source has it, 0 beyond.
template <typename T, int N>
Eigen::Matrix<T, N, N> bflToEigenSymmetrixMatrix(const MatrixWrapper::SymmetricMatrix& source) {
    Eigen::Matrix<T, N, N> result = Eigen::Matrix<T, N, N>::Zero();
    std::size_t const size = std::min<std::size_t>(source.size1(), N);
    const double* packed = bfl_storage::values(source);
    for (std::size_t i = 0; i < size; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            T const value = static_cast<T>(packed[bfl_storage::packedIndex(i, j)]);
            result(i, j) = value;
            result(j, i) = value;
        }
    }
    return result;
}

/// Element i of the result is source element i+1 where the source has it, 0 beyond.
template <typename T, int N>
Eigen::Matrix<T, N, 1> bflToEigenVector(const MatrixWrapper::ColumnVector& source) {
    Eigen::Matrix<T, N, 1> result = Eigen::Matrix<T, N, 1>::Zero();
    std::size_t const size = std::min<std::size_t>(source.size(), N);
    const double* values = bfl_storage::values(source);
    for (std::size_t i = 0; i < size; ++i) {
        result(i) = static_cast<T>(values[i]);
    }
    return result;
}

/// The source is taken to be symmetric: its lower triangle is what is kept.
template <typename T, int N>
MatrixWrapper::SymmetricMatrix eigenToBflSymmetricMatrix(const Eigen::Matrix<T, N, N>& source) {
    MatrixWrapper::SymmetricMatrix result(N);
    double* packed = bfl_storage::values(result);
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j <= i; ++j) {
            packed[bfl_storage::packedIndex(i, j)] = static_cast<double>(source(i, j));
        }
    }
    return result;
}

template <typename T, int N>
MatrixWrapper::ColumnVector eigenToBflVector(const Eigen::Matrix<T, N, 1>& source) {
    MatrixWrapper::ColumnVector result(N);
    double* values = bfl_storage::values(result);
    for (int i = 0; i < N; ++i) {
        values[i] = static_cast<double>(source(i));
    }
    return result;
}

}  // namespace varnello
