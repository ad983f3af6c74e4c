// One predict plus one correct of the extended Kalman filter per iteration,
// through the state estimator, next to the same step written with fixed-size
// Eigen matrices. The ratio of the two rates is the cost of the filter
// library's dynamic matrices and the estimator's bookkeeping.

#include <array>
#include <memory>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <localization/AutomotiveModelFunctions.h>
#include <localization/AutomotiveModels.h>
#include <localization/StampedGaussian.h>
#include <localization/StateEstimator.h>
#include <localization/tracking/ConstAccelModels.h>
#include <localization/tracking/UnicycleModelFunctions.h>
#include <localization/tracking/UnicycleModels.h>

#include "EstimationTestSupport.h"

namespace {

namespace estimation = varnello::localization::redesign::estimation;
using estimation::test::diagonal;
using estimation::test::zeros;

constexpr std::uint64_t STEP = 20000000;
constexpr double DT = 0.02;

template <int N>
MatrixWrapper::ColumnVector toBfl(Eigen::Matrix<double, N, 1> const& v) {
    MatrixWrapper::ColumnVector result(N);
    for (int i = 0; i < N; ++i) {
        result(i + 1) = v(i);
    }
    return result;
}

Eigen::Matrix<double, 11, 1> trackingState() {
    Eigen::Matrix<double, 11, 1> x;
    x << 5, 3, 0.5, 2, 1, 0, 0.1, -0.2, 0, 0.4, 0.1;
    return x;
}

Eigen::Matrix<double, 14, 1> vehicleState() {
    Eigen::Matrix<double, 14, 1> x;
    x << 10, 20, 1, 8, 0.1, 0.5, 0, 0.9950042, 0, 0, 0.0998334, 0, 0, 0.2;
    return x;
}

template <typename System, typename Measurement, int N>
void runEstimator(benchmark::State& state, Eigen::Matrix<double, N, 1> const& x0, unsigned int measurementSize,
                  MatrixWrapper::ColumnVector const& z) {
    estimation::StateEstimator estimator(BFL::Gaussian(toBfl<N>(x0), diagonal(N, 1.0)),
                                         std::make_unique<System>(BFL::Gaussian(zeros(N), diagonal(N, 0.01))),
                                         std::make_unique<Measurement>(), estimation::StateEstimator::Settings{0, 0});
    estimation::StampedGaussian measurement(0, BFL::Gaussian(z, diagonal(measurementSize, 0.1)));
    for (auto _ : state) {
        estimator.predict(STEP);
        measurement.timestamp = estimator.getTimestampNanoseconds();
        estimator.correct(measurement);
    }
    benchmark::DoNotOptimize(estimator.getState());
    state.SetItemsProcessed(state.iterations());
}

/// The reference filter step: x = f(x), P = F P Fᵀ + Q, then the update with
/// S = H P Hᵀ + R solved by Cholesky.
template <int N, int M, typename Predict, typename Observe>
void runReference(benchmark::State& state, Eigen::Matrix<double, N, 1> x, Eigen::Matrix<double, M, 1> const& z,
                  Predict predict, Observe observe) {
    using MatrixN = Eigen::Matrix<double, N, N>;
    MatrixN P = MatrixN::Identity();
    MatrixN const Q = MatrixN::Identity() * 0.01;
    Eigen::Matrix<double, M, M> const R = Eigen::Matrix<double, M, M>::Identity() * 0.1;
    MatrixN F;
    Eigen::Matrix<double, M, N> H;
    Eigen::Matrix<double, M, 1> expected;
    for (auto _ : state) {
        predict(x, F);
        P = F * P * F.transpose() + Q;
        observe(x, expected, H);
        Eigen::Matrix<double, M, M> const S = H * P * H.transpose() + R;
        Eigen::Matrix<double, N, M> const K = S.llt().solve(H * P).transpose();
        x += K * (z - expected);
        P = (MatrixN::Identity() - K * H) * P;
    }
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(P);
    state.SetItemsProcessed(state.iterations());
}

void identityObservation(Eigen::Matrix<double, 11, 1> const& x, Eigen::Matrix<double, 11, 1>& expected,
                         Eigen::Matrix<double, 11, 11>& H) {
    expected = x;
    H.setIdentity();
}

void BM_ConstAccelEstimator(benchmark::State& state) {
    runEstimator<estimation::tracking::ConstAccelSystemModelPDF, estimation::tracking::ConstAccelMeasurementModelPDF,
                 11>(state, trackingState(), 11, toBfl<11>(trackingState()));
}

void BM_ConstAccelFixedEigen(benchmark::State& state) {
    runReference<11, 11>(
        state, trackingState(), trackingState(),
        [](Eigen::Matrix<double, 11, 1>& x, Eigen::Matrix<double, 11, 11>& F) {
            F.setIdentity();
            for (int i = 0; i < 6; ++i) {
                F(i, i + 3) = DT;
            }
            x.head<3>() += x.segment<3>(3) * DT;
            x.segment<3>(3) += x.segment<3>(6) * DT;
        },
        identityObservation);
}

void BM_UnicycleEstimator(benchmark::State& state) {
    runEstimator<estimation::tracking::UnicycleSystemModelPDF, estimation::tracking::UnicycleMeasurementModelPDF, 11>(
        state, trackingState(), 11, toBfl<11>(trackingState()));
}

void BM_UnicycleFixedEigen(benchmark::State& state) {
    runReference<11, 11>(
        state, trackingState(), trackingState(),
        [](Eigen::Matrix<double, 11, 1>& x, Eigen::Matrix<double, 11, 11>& F) {
            Eigen::Matrix<double, 11, 11, Eigen::RowMajor> jacobian;
            unicycleSystemModelJacobianAutoGenerated(x(3), x(4), x(6), x(7), x(9), x(10), DT, jacobian.data());
            F = jacobian;
            Eigen::Matrix<double, 11, 1> next;
            unicycleSystemModelAutoGenerated(x(0), x(1), x(2), x(3), x(4), x(5), x(6), x(7), x(8), x(9), x(10), DT,
                                             next.data());
            x = next;
        },
        identityObservation);
}

void BM_AutomotiveEstimator(benchmark::State& state) {
    MatrixWrapper::ColumnVector z = estimation::getZeroMeasurement();
    z(4) = 8.0;
    z(17) = 9.81;
    runEstimator<estimation::AutomotiveSystemModelPDF, estimation::AutomotiveMeasurementModelPDF, 14>(
        state, vehicleState(), 17, z);
}

void BM_AutomotiveFixedEigen(benchmark::State& state) {
    Eigen::Matrix<double, 17, 1> z = Eigen::Matrix<double, 17, 1>::Zero();
    z(3) = 8.0;
    z(4) = 1.0;
    z(16) = 9.81;
    runReference<14, 17>(
        state, vehicleState(), z,
        [](Eigen::Matrix<double, 14, 1>& x, Eigen::Matrix<double, 14, 14>& F) {
            Eigen::Matrix<double, 14, 14, Eigen::RowMajor> jacobian =
                Eigen::Matrix<double, 14, 14, Eigen::RowMajor>::Zero();
            automotiveProcessModelJacobian(x(3), x(5), x(6), x(7), x(8), x(9), x(10), x(11), x(12), x(13), DT,
                                           jacobian.data());
            F = jacobian;
            x.segment<4>(7).normalize();
            Eigen::Matrix<double, 14, 1> next = Eigen::Matrix<double, 14, 1>::Zero();
            automotiveProcessModel(x(0), x(1), x(2), x(3), x(4), x(5), x(6), x(7), x(8), x(9), x(10), x(11), x(12),
                                   x(13), DT, next.data());
            next.segment<4>(7).normalize();
            x = next;
        },
        [](Eigen::Matrix<double, 14, 1> const& x, Eigen::Matrix<double, 17, 1>& expected,
           Eigen::Matrix<double, 17, 14>& H) {
            Eigen::Matrix<double, 17, 14, Eigen::RowMajor> jacobian =
                Eigen::Matrix<double, 17, 14, Eigen::RowMajor>::Zero();
            automotiveMeasurementModelJacobian(x(3), x(4), x(5), x(6), x(7), x(8), x(9), x(10), jacobian.data());
            H = jacobian;
            expected.setZero();
            automotiveMeasurementModel(x(0), x(1), x(2), x(3), x(4), x(5), x(6), x(7), x(8), x(9), x(10), x(11), x(12),
                                       x(13), expected.data());
        });
}

BENCHMARK(BM_ConstAccelEstimator);
BENCHMARK(BM_ConstAccelFixedEigen);
BENCHMARK(BM_UnicycleEstimator);
BENCHMARK(BM_UnicycleFixedEigen);
BENCHMARK(BM_AutomotiveEstimator);
BENCHMARK(BM_AutomotiveFixedEigen);

}  // namespace
