// The extended Kalman filter of the state estimator, per model of the
// library, next to the same work written with fixed-size Eigen matrices:
// - one predict plus one correct through the estimator (histories of 500
//   entries, as the tracker builds it, and of 0) beside the reference step;
// - getInnovationCovariance beside H·P·Hᵀ + R in fixed-size Eigen.
// Every line reports its heap allocations per iteration; the estimator lines
// with histories report the bytes one estimator holds once both are full.

#include <cmath>
#include <functional>
#include <memory>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <HeapCounter.h>
#include <benchmark/benchmark.h>

#include <localization/AutomotiveModelFunctions.h>
#include <localization/AutomotiveModels.h>
#include <localization/BlobModels.h>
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

// STEP drives the estimator and DT the reference models. They are the same interval, 20,000,000 ns
// = 0.02 s, and must be changed together, or the two sides would no longer do the same work.
constexpr std::uint64_t STEP = 20000000;
constexpr double DT = 0.02;
/// Platform forward speed and yaw rate of the moving-platform models.
constexpr double PLATFORM_SPEED = 5.0;
constexpr double PLATFORM_YAW_RATE = 0.1;

template <int Rows, int Columns>
using Dense = Eigen::Matrix<double, Rows, Columns>;
template <int Rows>
using Vector = Eigen::Matrix<double, Rows, 1>;

/// Counts the heap allocations of a benchmark's timed loop.
class AllocationCounter {
public:
    // Counting starts at construction, so the object is created after the set-up and directly
    // before the timed loop.
    AllocationCounter() : start_(varnello::bench::heapAllocations()) {}
    void report(benchmark::State& state) const {
        // kAvgIterations makes the library divide the total by the iterations: 3000 allocations in
        // 1000 iterations are shown as 3.
        state.counters["allocs"] = benchmark::Counter(static_cast<double>(varnello::bench::heapAllocations() - start_),
                                                      benchmark::Counter::kAvgIterations);
    }

private:
    std::size_t start_;
};

// BFL vectors are indexed from 1 and Eigen's from 0, so v(0) goes to result(1) and v(N - 1) to
// result(N).
template <int N>
MatrixWrapper::ColumnVector toBfl(const Vector<N>& v) {
    MatrixWrapper::ColumnVector result(N);
    for (int i = 0; i < N; ++i) {
        result(i + 1) = v(i);
    }
    return result;
}

// Order of the entries, as the models below use them: position (0 to 2), velocity (3 to 5),
// acceleration (6 to 8), heading (9) and its rate (10).
Vector<11> trackingState() {
    Vector<11> x;
    x << 5, 3, 0.5, 2, 1, 0, 0.1, -0.2, 0, 0.4, 0.1;
    return x;
}

// Entries 7 to 10 are the four that the automotive model normalises. They start at unit length:
// the squares of 0.9950042 and 0.0998334 add up to 1.
Vector<14> vehicleState() {
    Vector<14> x;
    x << 10, 20, 1, 8, 0.1, 0.5, 0, 0.9950042, 0, 0, 0.0998334, 0, 0, 0.2;
    return x;
}

// The first six entries of trackingState(): a position and its velocity, without acceleration or
// heading.
Vector<6> blobState() {
    Vector<6> x;
    x << 5, 3, 0.5, 2, 1, 0;
    return x;
}

// The input has the layout of the vehicle state. Entries 3 and 13 are overwritten with the
// constants that the mobile reference models read directly, so the estimator and the reference see
// the same platform motion.
MatrixWrapper::ColumnVector platformInput() {
    Vector<14> platform = vehicleState();
    platform(3) = PLATFORM_SPEED;
    platform(13) = PLATFORM_YAW_RATE;
    return toBfl<14>(platform);
}

// One fixed measurement serves every correction of a run; the entries not set here stay zero.
Vector<17> automotiveMeasurement() {
    Vector<17> z = Vector<17>::Zero();
    z(3) = 8.0;
    z(4) = 1.0;
    z(16) = 9.81;
    return z;
}

/// One model of the library: how the estimator is built and driven, and the
/// same model written on fixed-size Eigen matrices.
template <int N, int M>
struct ModelCase {
    // Factories rather than finished models, because each estimator is given models of its own and
    // the cases below are shared constants.
    std::function<std::unique_ptr<estimation::SystemModelPDF>(const BFL::Gaussian&)> system;
    std::function<std::unique_ptr<estimation::MeasurementModelPDF>()> measurement;
    Vector<N> initial;
    Vector<M> measured;
    // Chooses between the two predict() overloads in step(); platformInput() reaches the estimator
    // only when this is true.
    bool withInput;
    // Moves x one DT forward in place and fills F. F must be fully written, since runReference()
    // passes it in uninitialised.
    std::function<void(Vector<N>& x, Dense<N, N>& F)> predict;
    // Fills the expected measurement and its Jacobian H for x, which it leaves unchanged. Both
    // outputs come in uninitialised, so every entry must be set.
    std::function<void(const Vector<N>& x, Vector<M>& expected, Dense<M, N>& H)> observe;
};

// The diagonals 1.0 and 0.01 here, and 0.1 for the measurement in the callers, repeat the P, Q and
// R of the reference functions. A change on one side needs the same change on the other.
template <int N, int M>
std::unique_ptr<estimation::StateEstimator> makeEstimator(const ModelCase<N, M>& model, std::int32_t history) {
    return std::make_unique<estimation::StateEstimator>(BFL::Gaussian(toBfl<N>(model.initial), diagonal(N, 1.0)),
                                                        model.system(BFL::Gaussian(zeros(N), diagonal(N, 0.01))),
                                                        model.measurement(),
                                                        estimation::StateEstimator::Settings{history, 0});
}

template <int N, int M>
void step(const ModelCase<N, M>& model, estimation::StateEstimator& estimator, estimation::StampedGaussian& measurement,
          const MatrixWrapper::ColumnVector& input) {
    if (model.withInput) {
        estimator.predict(STEP, input);
    } else {
        estimator.predict(STEP);
    }
    // The measurement takes the time that the prediction has just reached, so each correction
    // belongs to the newest state and not to an earlier one.
    measurement.timestamp = estimator.getTimestampNanoseconds();
    estimator.correct(measurement);
}

// The state's argument is the history length. The estimator is built and its histories filled
// outside the timed loop, which then measures only the steady state.
template <int N, int M>
void runEstimator(benchmark::State& state, const ModelCase<N, M>& model) {
    const auto history = static_cast<std::int32_t>(state.range(0));
    // Read before the estimator is built, so that held_bytes is the growth since then. The
    // measurement and the input, which are still alive at the second reading, are part of it.
    std::size_t const heapBefore = varnello::bench::heapInUse();
    auto estimator = makeEstimator(model, history);
    estimation::StampedGaussian measurement(0, BFL::Gaussian(toBfl<M>(model.measured), diagonal(M, 0.1)));
    MatrixWrapper::ColumnVector const input = platformInput();
    // Both histories full before the timed loop: every step then records and drops one entry.
    for (std::int32_t i = 0; i <= history; ++i) {
        // The loop runs history + 1 times: 501 steps for a history of 500, and one for 0, so even
        // without a history the first step is not timed.
        step(model, *estimator, measurement, input);
    }
    // Without histories nothing fills up, so the counter is left out of that line.
    if (history > 0) {
        state.counters["held_bytes"] = static_cast<double>(varnello::bench::heapInUse() - heapBefore);
    }
    const AllocationCounter allocations;
    for (auto _ : state) {
        step(model, *estimator, measurement, input);
    }
    allocations.report(state);
    // Uses the final state, so that the steps before it count as having a result.
    benchmark::DoNotOptimize(estimator->getState());
    state.SetItemsProcessed(state.iterations());
}

/// The reference filter step: x = f(x), P = F P Fᵀ + Q, then the update with
/// S = H P Hᵀ + R solved by Cholesky.
template <int N, int M>
void runReference(benchmark::State& state, const ModelCase<N, M>& model) {
    using MatrixN = Dense<N, N>;
    // x and P carry over from one iteration to the next, as they do inside the estimator, so the
    // timed steps form one continuous filter run.
    Vector<N> x = model.initial;
    MatrixN P = MatrixN::Identity();
    const MatrixN Q = MatrixN::Identity() * 0.01;
    const Dense<M, M> R = Dense<M, M>::Identity() * 0.1;
    MatrixN F;
    Dense<M, N> H;
    Vector<M> expected;
    const AllocationCounter allocations;
    for (auto _ : state) {
        // Overwrites x with the predicted state and sets F, which the next line needs to carry P
        // forward.
        model.predict(x, F);
        P = F * P * F.transpose() + Q;
        model.observe(x, expected, H);
        const Dense<M, M> S = H * P * H.transpose() + R;
        // The gain K = P Hᵀ S⁻¹ without forming an inverse: S and P are symmetric, so solving S Kᵀ
        // = H P and transposing gives K. The Cholesky factorisation needs a positive definite S,
        // which the 0.1 on R's diagonal provides.
        const Dense<N, M> K = S.llt().solve(H * P).transpose();
        x += K * (model.measured - expected);
        // Eigen evaluates a matrix product into a temporary before it assigns, so P may stand on
        // both sides.
        P = (MatrixN::Identity() - K * H) * P;
    }
    allocations.report(state);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(P);
    state.SetItemsProcessed(state.iterations());
}

template <int N, int M>
void runInnovation(benchmark::State& state, const ModelCase<N, M>& model) {
    auto estimator = makeEstimator(model, 0);
    estimation::StampedGaussian measurement(0, BFL::Gaussian(toBfl<M>(model.measured), diagonal(M, 0.1)));
    // One predict and correct first, so that the covariance is asked of a filter that has already
    // run. A history of 0 is enough, since the loop only queries.
    step(model, *estimator, measurement, platformInput());
    const AllocationCounter allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimator->getInnovationCovariance());
    }
    allocations.report(state);
    state.SetItemsProcessed(state.iterations());
}

template <int N, int M>
void runInnovationReference(benchmark::State& state, const ModelCase<N, M>& model) {
    // P stays the identity instead of following a filter run: with fixed-size dense matrices the
    // number of operations does not depend on the values.
    Dense<N, N> P = Dense<N, N>::Identity();
    const Dense<M, M> R = Dense<M, M>::Identity() * 0.1;
    Dense<M, N> H;
    Vector<M> expected;
    // H is evaluated once, at the initial state, so the loop times only the matrix products and
    // the sum.
    model.observe(model.initial, expected, H);
    const AllocationCounter allocations;
    for (auto _ : state) {
        // Hands the address of P to the benchmark library, so the compiler has to assume that P
        // may have changed. Otherwise it could compute S once and move it out of the loop.
        benchmark::DoNotOptimize(P.data());
        const Dense<M, M> S = H * P * H.transpose() + R;
        benchmark::DoNotOptimize(S);
    }
    allocations.report(state);
    state.SetItemsProcessed(state.iterations());
}

// All 11 states are measured directly, so the Jacobian is the identity and S is simply P + R.
void identityObservation(const Vector<11>& x, Vector<11>& expected, Dense<11, 11>& H) {
    expected = x;
    H.setIdentity();
}

// Brings an angle into [-π, π): m counts full turns from -π, and its fractional part is kept. For
// 3.5, m is about 1.057, and 0.057 of a turn less π gives -2.783, which is 3.5 - 2π. floor()
// rounds down, so negative angles work too; π itself becomes -π.
double wrapHeading(double heading) {
    const double pi = std::acos(-1.0);
    const double m = (heading + pi) / (2.0 * pi);
    return 2.0 * pi * (m - std::floor(m)) - pi;
}

// Returns a factory, not a model: each call builds a new object with the noise given by
// makeEstimator().
template <typename Model>
std::function<std::unique_ptr<estimation::SystemModelPDF>(const BFL::Gaussian&)> systemOf() {
    return [](const BFL::Gaussian& noise) { return std::make_unique<Model>(noise); };
}

// Takes no noise, unlike systemOf(): the measurement's covariance comes with the StampedGaussian
// handed to correct().
template <typename Model>
std::function<std::unique_ptr<estimation::MeasurementModelPDF>()> measurementOf() {
    return [] { return std::make_unique<Model>(); };
}

// The measurement equals the initial state and stays fixed while the model moves on, so the
// corrections have a difference to work on.
const ModelCase<11, 11> constAccel{systemOf<estimation::tracking::ConstAccelSystemModelPDF>(),
                                   measurementOf<estimation::tracking::ConstAccelMeasurementModelPDF>(),
                                   trackingState(),
                                   trackingState(),
                                   false,
                                   [](Vector<11>& x, Dense<11, 11>& F) {
                                       F.setIdentity();
                                       for (int i = 0; i < 6; ++i) {
                                           // For i = 0 to 2 this links position to velocity, for i
                                           // = 3 to 5 velocity to acceleration.
                                           F(i, i + 3) = DT;
                                       }
                                       // Position moves before velocity, so it uses the old
                                       // velocity, as F assumes. The first step takes x(0) from 5
                                       // to 5 + 2 * 0.02 = 5.04 and x(3) from 2 to 2.002. In the
                                       // other order a DT² term would enter that F does not have.
                                       x.head<3>() += x.segment<3>(3) * DT;
                                       x.segment<3>(3) += x.segment<3>(6) * DT;
                                   },
                                   identityObservation};

const ModelCase<11, 11> constAccelMobile{systemOf<estimation::tracking::ConstAccelSystemModelMobilePDF>(),
                                         measurementOf<estimation::tracking::ConstAccelMeasurementModelPDF>(),
                                         trackingState(),
                                         trackingState(),
                                         true,
                                         [](Vector<11>& x, Dense<11, 11>& F) {
                                             F.setIdentity();
                                             // These two entries come from the platform's turning,
                                             // which mixes the x and y positions: 0.1 * 0.02 =
                                             // 0.002, with opposite signs.
                                             F(0, 1) = PLATFORM_YAW_RATE * DT;
                                             F(1, 0) = -PLATFORM_YAW_RATE * DT;
                                             for (int i = 0; i < 6; ++i) {
                                                 F(i, i + 3) = DT;
                                             }
                                             F(9, 10) = DT;
                                             // Motion as seen from the moving platform. In the
                                             // first step the rate is 2 - 5 + 0.1 * 3 = -2.7, so
                                             // x(0) goes from 5 to 4.946.
                                             x(0) += (x(3) - PLATFORM_SPEED + PLATFORM_YAW_RATE * x(1)) * DT;
                                             x(1) += (x(4) - PLATFORM_YAW_RATE * x(0)) * DT;
                                             x(2) += x(5) * DT;
                                             x.segment<3>(3) += x.segment<3>(6) * DT;
                                             // The heading is relative to the platform too: with
                                             // both rates at 0.1 the first step leaves it at 0.4.
                                             x(9) += (x(10) - PLATFORM_YAW_RATE) * DT;
                                         },
                                         identityObservation};

const ModelCase<11, 11> unicycle{systemOf<estimation::tracking::UnicycleSystemModelPDF>(),
                                 measurementOf<estimation::tracking::UnicycleMeasurementModelPDF>(),
                                 trackingState(),
                                 trackingState(),
                                 false,
                                 [](Vector<11>& x, Dense<11, 11>& F) {
                                     // The generated function fills a plain array row by row,
                                     // while Dense is column-major, Eigen's default. Passing
                                     // F.data() directly would store the transpose; the assignment
                                     // to F below converts the order.
                                     Eigen::Matrix<double, 11, 11, Eigen::RowMajor> jacobian;
                                     unicycleSystemModelJacobianAutoGenerated(x(3), x(4), x(6), x(7), x(9), x(10), DT,
                                                                              jacobian.data());
                                     F = jacobian;
                                     // The result goes to a separate vector, and x is replaced
                                     // only when all entries, including the wrapped heading, are
                                     // ready.
                                     Vector<11> next;
                                     unicycleSystemModelAutoGenerated(x(0), x(1), x(2), x(3), x(4), x(5), x(6), x(7),
                                                                      x(8), x(9), x(10), DT, next.data());
                                     next(9) = wrapHeading(next(9));
                                     x = next;
                                 },
                                 identityObservation};

const ModelCase<11, 11> unicycleMobile{
    systemOf<estimation::tracking::UnicycleSystemModelMobilePDF>(),
    measurementOf<estimation::tracking::UnicycleMeasurementModelPDF>(),
    trackingState(),
    trackingState(),
    true,
    [](Vector<11>& x, Dense<11, 11>& F) {
        Eigen::Matrix<double, 11, 11, Eigen::RowMajor> jacobian;
        // The platform values here and in the model call are the constants that platformInput()
        // gives the estimator.
        unicycleSystemModelMobileJacobianAutoGenerated(x(3), x(4), x(6), x(7), x(9), x(10), PLATFORM_YAW_RATE, DT,
                                                       jacobian.data());
        F = jacobian;
        Vector<11> next;
        unicycleSystemModelMobileAutoGenerated(x(0), x(1), x(2), x(3), x(4), x(5), x(6), x(7), x(8), x(9), x(10),
                                               PLATFORM_SPEED, PLATFORM_YAW_RATE, DT, next.data());
        next(9) = wrapHeading(next(9));
        x = next;
    },
    identityObservation};

// Six states, of which the three positions are measured, so S is only 3 by 3.
const ModelCase<6, 3> blob{systemOf<estimation::BlobSystemModelPDF>(),
                           measurementOf<estimation::BlobMeasurementModelPDF>(),
                           blobState(),
                           blobState().head<3>(),
                           false,
                           [](Vector<6>& x, Dense<6, 6>& F) {
                               F.setIdentity();
                               // The top right block links each position to its velocity; x moves
                               // by the same factor in the next line.
                               F.topRightCorner<3, 3>().diagonal().setConstant(DT);
                               x.head<3>() += x.tail<3>() * DT;
                           },
                           [](const Vector<6>& x, Vector<3>& expected, Dense<3, 6>& H) {
                               expected = x.head<3>();
                               // H comes in uninitialised, so it is cleared before the position
                               // block is set.
                               H.setZero();
                               H.leftCols<3>().setIdentity();
                           }};

const ModelCase<14, 17> automotive{
    systemOf<estimation::AutomotiveSystemModelPDF>(),
    measurementOf<estimation::AutomotiveMeasurementModelPDF>(),
    vehicleState(),
    automotiveMeasurement(),
    false,
    [](Vector<14>& x, Dense<14, 14>& F) {
        // Starts at zero, so that any entry the generated function might leave unwritten has a
        // defined value.
        Eigen::Matrix<double, 14, 14, Eigen::RowMajor> jacobian =
            Eigen::Matrix<double, 14, 14, Eigen::RowMajor>::Zero();
        automotiveProcessModelJacobian(x(3), x(5), x(6), x(7), x(8), x(9), x(10), x(11), x(12), x(13), DT,
                                       jacobian.data());
        F = jacobian;
        // The correction adds K times the difference to every entry, which can take these four
        // away from unit length. They are normalised before the model uses them, and its result
        // again afterwards.
        x.segment<4>(7).normalize();
        Vector<14> next = Vector<14>::Zero();
        automotiveProcessModel(x(0), x(1), x(2), x(3), x(4), x(5), x(6), x(7), x(8), x(9), x(10), x(11), x(12), x(13),
                               DT, next.data());
        next.segment<4>(7).normalize();
        x = next;
    },
    [](const Vector<14>& x, Vector<17>& expected, Dense<17, 14>& H) {
        Eigen::Matrix<double, 17, 14, Eigen::RowMajor> jacobian =
            Eigen::Matrix<double, 17, 14, Eigen::RowMajor>::Zero();
        automotiveMeasurementModelJacobian(x(3), x(4), x(5), x(6), x(7), x(8), x(9), x(10), jacobian.data());
        H = jacobian;
        // x is const here, so a copy is normalised for the measurement model.
        Vector<14> normalised = x;
        normalised.segment<4>(7).normalize();
        expected.setZero();
        automotiveMeasurementModel(normalised(0), normalised(1), normalised(2), normalised(3), normalised(4),
                                   normalised(5), normalised(6), normalised(7), normalised(8), normalised(9),
                                   normalised(10), normalised(11), normalised(12), normalised(13), expected.data());
    }};

// Defines and registers four benchmarks for one model: the filter step and the innovation
// covariance, each through the estimator and in fixed-size Eigen. Only the estimator step takes a
// history, 500 or 0. The last line has no semicolon because each use adds its own.
#define VARNELLO_FILTER_BENCHMARKS(Name, model)                                                                        \
    void BM_##Name##Estimator(benchmark::State& state) { runEstimator(state, model); }                                 \
    void BM_##Name##FixedEigen(benchmark::State& state) { runReference(state, model); }                                \
    void BM_##Name##InnovationCovariance(benchmark::State& state) { runInnovation(state, model); }                     \
    void BM_##Name##InnovationFixedEigen(benchmark::State& state) { runInnovationReference(state, model); }            \
    BENCHMARK(BM_##Name##Estimator)->ArgName("history")->Arg(500)->Arg(0);                                             \
    BENCHMARK(BM_##Name##FixedEigen);                                                                                  \
    BENCHMARK(BM_##Name##InnovationCovariance);                                                                        \
    BENCHMARK(BM_##Name##InnovationFixedEigen)

VARNELLO_FILTER_BENCHMARKS(ConstAccel, constAccel);
VARNELLO_FILTER_BENCHMARKS(ConstAccelMobile, constAccelMobile);
VARNELLO_FILTER_BENCHMARKS(Unicycle, unicycle);
VARNELLO_FILTER_BENCHMARKS(UnicycleMobile, unicycleMobile);
VARNELLO_FILTER_BENCHMARKS(Blob, blob);
// The largest case: 14 states and 17 measurements, so the reference factorises a 17 by 17 matrix
// in each step.
VARNELLO_FILTER_BENCHMARKS(Automotive, automotive);

}  // namespace
