#pragma once

#include <Eigen/Core>

#include <ostream>

namespace varnello {

/// A mean with its covariance.
template <typename T, int N>
struct Gaussian {
    Eigen::Matrix<T, N, 1> mean;
    Eigen::Matrix<T, N, N> covariance;
};

/// The scalar case: the covariance is the variance.
template <typename T>
struct Gaussian<T, 1> {
    T mean;
    T covariance;
};

template <typename T, int N>
std::ostream& operator<<(std::ostream& out, const Gaussian<T, N>& g) {
    out << "mean: " << g.mean.transpose() << "\n"
        << "covariance:\n"
        << g.covariance << "\n";
    return out;
}

template <typename T>
std::ostream& operator<<(std::ostream& out, const Gaussian<T, 1>& g) {
    out << "mean: " << g.mean << "\n"
        << "covariance: " << g.covariance << "\n";
    return out;
}

}  // namespace varnello
