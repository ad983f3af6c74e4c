#pragma once
// Helpers shared by the model implementations (not installed).

#include <cmath>
#include <stdexcept>
#include <string>

#include <localization/ModelPDF.h>

namespace varnello::localization::redesign::estimation::detail {

inline double seconds(Nanoseconds step) { return static_cast<double>(step) * 1e-9; }

inline MatrixWrapper::Matrix zeroMatrix(unsigned int rows, unsigned int columns) {
    MatrixWrapper::Matrix matrix(rows, columns);
    matrix = 0.0;
    return matrix;
}

inline MatrixWrapper::Matrix identityMatrix(unsigned int size) {
    MatrixWrapper::Matrix matrix = zeroMatrix(size, size);
    for (unsigned int i = 1; i <= size; ++i) {
        matrix(i, i) = 1.0;
    }
    return matrix;
}

/// Conditional argument `index` of `model`, checked to have at least `rows` values.
inline MatrixWrapper::ColumnVector const& argument(BFL::AnalyticConditionalGaussianAdditiveNoise const& model,
                                                   unsigned int index, unsigned int rows, char const* className) {
    MatrixWrapper::ColumnVector const& value = model.ConditionalArgumentGet(index);
    if (value.rows() != rows) {
        throw std::invalid_argument(std::string(className) + " needs " + std::to_string(rows) +
                                    " values in conditional argument " + std::to_string(index) + ", got " +
                                    std::to_string(value.rows()));
    }
    return value;
}

inline void requireStateJacobian(unsigned int i, char const* className) {
    if (i != 0) {
        throw std::runtime_error(jacobianOnlyForStateText(className));
    }
}

/// Wraps an angle into [-pi, pi).
inline double wrapHeading(double heading) {
    double const pi = std::acos(-1.0);
    double const m = (heading + pi) / (2.0 * pi);
    return 2.0 * pi * (m - std::floor(m)) - pi;
}

/// Row-major n x m array into a 1-based matrix.
inline MatrixWrapper::Matrix matrixFromRows(double const* values, unsigned int rows, unsigned int columns) {
    MatrixWrapper::Matrix matrix(rows, columns);
    for (unsigned int i = 0; i < rows; ++i) {
        for (unsigned int j = 0; j < columns; ++j) {
            matrix(i + 1, j + 1) = values[i * columns + j];
        }
    }
    return matrix;
}

}  // namespace varnello::localization::redesign::estimation::detail
