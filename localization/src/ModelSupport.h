#pragma once
// Helpers shared by the model implementations (not installed).
//
// The models run at every prediction and correction of every estimator, so
// these read and write the filter library's storage directly: its const
// element accessors copy the whole container for each element, and its
// arithmetic operators allocate several temporaries.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <localization/BflConversions.h>
#include <localization/ModelPDF.h>

namespace varnello::localization::redesign::estimation::detail {

inline double seconds(Nanoseconds step) { return static_cast<double>(step) * 1e-9; }

inline MatrixWrapper::Matrix zeroMatrix(unsigned int rows, unsigned int columns) {
    MatrixWrapper::Matrix matrix(rows, columns);
    std::fill_n(bfl_storage::values(matrix), std::size_t{rows} * columns, 0.0);
    return matrix;
}

inline MatrixWrapper::Matrix identityMatrix(unsigned int size) {
    MatrixWrapper::Matrix matrix = zeroMatrix(size, size);
    double* values = bfl_storage::values(matrix);
    for (unsigned int i = 0; i < size; ++i) {
        values[i * size + i] = 1.0;
    }
    return matrix;
}

/// Conditional argument `index` of `model`, checked to have at least `rows` values.
inline const MatrixWrapper::ColumnVector& argument(const BFL::AnalyticConditionalGaussianAdditiveNoise& model,
                                                   unsigned int index, unsigned int rows, const char* className) {
    const MatrixWrapper::ColumnVector& value = model.ConditionalArgumentGet(index);
    if (value.rows() != rows) {
        throw std::invalid_argument(std::string(className) + " needs " + std::to_string(rows) +
                                    " values in conditional argument " + std::to_string(index) + ", got " +
                                    std::to_string(value.rows()));
    }
    return value;
}

/// Read-only view of a library vector, 1-based like the library's accessors.
class VectorView {
public:
    explicit VectorView(const MatrixWrapper::ColumnVector& vector) : values_(bfl_storage::values(vector)) {}
    double operator()(unsigned int i) const { return values_[i - 1]; }

private:
    const double* values_;
};

/// argument(), seen in place.
inline VectorView argumentView(const BFL::AnalyticConditionalGaussianAdditiveNoise& model, unsigned int index,
                               unsigned int rows, const char* className) {
    return VectorView(argument(model, index, rows, className));
}

/// value += the model's additive noise mean, of the same length.
inline void addNoiseMean(MatrixWrapper::ColumnVector& value,
                         const BFL::AnalyticConditionalGaussianAdditiveNoise& model) {
    const MatrixWrapper::ColumnVector& mean = model.AdditiveNoiseMuGet();
    if (mean.size() != value.size()) {
        throw std::invalid_argument("A model's noise mean has " + std::to_string(mean.size()) + " values for " +
                                    std::to_string(value.size()) + " model values");
    }
    std::transform(value.data().begin(), value.data().end(), bfl_storage::values(mean), value.data().begin(),
                   [](double a, double b) { return a + b; });
}

/// An array of values as a library vector.
inline MatrixWrapper::ColumnVector vectorFromArray(const double* values, unsigned int size) {
    MatrixWrapper::ColumnVector vector(size);
    std::copy_n(values, size, bfl_storage::values(vector));
    return vector;
}

inline void requireStateJacobian(unsigned int i, const char* className) {
    if (i != 0) {
        throw std::runtime_error(jacobianOnlyForStateText(className));
    }
}

/// Wraps an angle into [-pi, pi).
inline double wrapHeading(double heading) {
    const double pi = std::acos(-1.0);
    const double m = (heading + pi) / (2.0 * pi);
    return 2.0 * pi * (m - std::floor(m)) - pi;
}

/// Row-major n x m array into a 1-based matrix.
inline MatrixWrapper::Matrix matrixFromRows(const double* values, unsigned int rows, unsigned int columns) {
    MatrixWrapper::Matrix matrix(rows, columns);
    std::copy_n(values, std::size_t{rows} * columns, bfl_storage::values(matrix));
    return matrix;
}

}  // namespace varnello::localization::redesign::estimation::detail
