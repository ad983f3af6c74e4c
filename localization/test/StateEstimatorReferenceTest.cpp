// The estimator's own Kalman arithmetic against the filter library's
// extended Kalman filter: the same prior, the same models (separate copies),
// and a few hundred random predictions and corrections (random steps, inputs,
// measurements and noise) for every model of the library, plus one of a size
// the estimator has no fixed-size path for.

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <filter/extendedkalmanfilter.h>
#include <gtest/gtest.h>
#include <model/analyticmeasurementmodel_gaussianuncertainty.h>
#include <model/analyticsystemmodel_gaussianuncertainty.h>

#include <localization/AutomotiveModels.h>
#include <localization/BlobModels.h>
#include <localization/StampedGaussian.h>
#include <localization/StateEstimator.h>
#include <localization/tracking/ConstAccelModels.h>
#include <localization/tracking/UnicycleModels.h>

#include "EstimationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

using namespace test;
using MatrixWrapper::ColumnVector;
using MatrixWrapper::Matrix;
using MatrixWrapper::SymmetricMatrix;

constexpr Nanoseconds MS = 1000000;
// One step is one prediction and one correction, so a model goes through 600 filter updates,
// enough for small errors to build up where they would.
constexpr int STEPS = 300;
// A bound on the relative measure of relativeDifference, not on plain differences, so it suits
// values and variances of very different size.
constexpr double TOLERANCE = 1e-9;

/// A planar constant-velocity model (x, y, vx, vy) observed in position: a
/// state size the estimator runs on dynamic matrices.
class PlanarSystem : public SystemModelPDF {
public:
    // The 1 is the number of conditional arguments: the state alone, with no input.
    explicit PlanarSystem(const BFL::Gaussian& noise) : SystemModelPDF(noise, 1) {}
    // Moves the positions by velocity times step and leaves the velocities alone. timeStep is in
    // nanoseconds: 50000000 gives dt = 0.05, so vx = 2 moves x by 0.1.
    ColumnVector ExpectedValueGet() const override {
        ColumnVector state = ConditionalArgumentGet(0);
        const double dt = static_cast<double>(timeStep) * 1e-9;
        state(1) += state(3) * dt;
        state(2) += state(4) * dt;
        return state + AdditiveNoiseMuGet();
    }
    // The derivative of ExpectedValueGet by the state: the identity plus dt where a position takes
    // in its velocity. The two functions must be changed together, or the filter spreads its
    // covariance by another motion than the one it applies to the mean.
    Matrix dfGet(unsigned int) const override {
        Matrix F(4, 4);
        // The loop and the two dt entries set only six of the sixteen values, so the rest have to
        // be zeroed first.
        F = 0.0;
        for (unsigned int i = 1; i <= 4; ++i) {
            F(i, i) = 1.0;
        }
        F(1, 3) = F(2, 4) = static_cast<double>(timeStep) * 1e-9;
        return F;
    }

protected:
    // Copies through the derived type, so that a clone keeps the overridden functions and the
    // members of its base, the noise and time step among them.
    std::unique_ptr<SystemModelPDF> clone_impl() const override { return std::make_unique<PlanarSystem>(*this); }
};

class PlanarMeasurement : public MeasurementModelPDF {
public:
    // Two measured values, conditioned on one argument, the state.
    PlanarMeasurement() : MeasurementModelPDF(2, 1) {}
    ColumnVector ExpectedValueGet() const override {
        ColumnVector state = ConditionalArgumentGet(0);
        return state.sub(1, 2) + AdditiveNoiseMuGet();
    }
    // Picks x and y out of the four state values. The model is linear, so H does not depend on the
    // conditional argument.
    Matrix dfGet(unsigned int) const override {
        Matrix H(2, 4);
        H = 0.0;
        H(1, 1) = H(2, 2) = 1.0;
        return H;
    }

protected:
    std::unique_ptr<MeasurementModelPDF> clone_impl() const override {
        return std::make_unique<PlanarMeasurement>(*this);
    }
};

// Every draw comes from one engine, so the seed and the order of calls fix the whole sequence. An
// added or removed draw changes all the values drawn after it.
class Random {
public:
    explicit Random(unsigned int seed) : engine_(seed) {}

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(engine_); }
    double normal(double sigma) { return std::normal_distribution<double>(0.0, sigma)(engine_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    ColumnVector vector(unsigned int size, double low, double high) {
        ColumnVector v(size);
        for (unsigned int i = 1; i <= size; ++i) {
            v(i) = uniform(low, high);
        }
        return v;
    }

    /// A·Aᵀ·scale plus a diagonal of at least `floor`: positive definite, correlated.
    SymmetricMatrix covariance(unsigned int size, double scale, double floor) {
        Matrix A(size, size);
        for (unsigned int i = 1; i <= size; ++i) {
            for (unsigned int j = 1; j <= size; ++j) {
                A(i, j) = normal(1.0);
            }
        }
        // A product of this form has no negative eigenvalue but may come close to zero; the term
        // added to the diagonal below keeps the result invertible.
        const Matrix product = A * A.transpose();
        SymmetricMatrix result(size);
        for (unsigned int i = 1; i <= size; ++i) {
            // The lower triangle is enough, since the symmetric type gives (j, i) the value of (i,
            // j).
            for (unsigned int j = 1; j <= i; ++j) {
                // A diagonal entry of the product is a sum of `size` squared unit normals, about
                // `size` on average, so the division keeps the variances near `scale` for every
                // model. With scale 1 and floor 0.1 a variance is around 1 plus 0.1 to 0.2.
                result(i, j) = product(i, j) * scale / size + (i == j ? floor * uniform(1.0, 2.0) : 0.0);
            }
        }
        return result;
    }

private:
    std::mt19937 engine_;
};

// Starts from 14 values in -1 to 1 and then overwrites those that need another range. Values 8 to
// 11 form a quaternion for a random yaw with a slight tilt. It is not normalised: with both tilt
// values at 0.05 its squared length is 1.005.
ColumnVector automotiveState(Random& random) {
    ColumnVector x = random.vector(14, -1.0, 1.0);
    x(4) = random.uniform(0.0, 15.0);
    const double yaw = random.uniform(-3.0, 3.0);
    x(8) = std::cos(yaw / 2);
    x(9) = 0.05 * random.normal(1.0);
    x(10) = 0.05 * random.normal(1.0);
    x(11) = std::sin(yaw / 2);
    return x;
}

// The 14 values given as input to the models on a moving platform. It keeps the layout of
// automotiveState but lets value 4 be negative and narrows value 14 to half a unit either way.
ColumnVector platformState(Random& random) {
    ColumnVector platform = automotiveState(random);
    platform(4) = random.uniform(-10.0, 10.0);
    platform(14) = random.uniform(-0.5, 0.5);
    return platform;
}

/// The measurement of the automotive localization: the quaternion comes with
/// either sign (once the estimator has a state to compare it with), and parts
/// it has not measured carry a huge variance.
void automotiveMeasurement(Random& random, int step, ColumnVector& z, SymmetricMatrix& R) {
    // A quaternion and its negative describe the same rotation, which holds only if all four
    // values change sign together.
    if (step > 0 && random.chance(0.5)) {
        for (unsigned int i = 5; i <= 8; ++i) {
            z(i) = -z(i);
        }
    }
    // In about three steps of ten one block of three values, 1 to 3 or 12 to 14, counts as not
    // measured.
    if (random.chance(0.3)) {
        const unsigned int first = random.chance(0.5) ? 12 : 1;
        for (unsigned int i = first; i < first + 3; ++i) {
            // The whole row is rewritten, which in a symmetric matrix covers the column too. The
            // block ends up uncorrelated with the other values, with just the huge variances on
            // its diagonal.
            for (unsigned int j = 1; j <= 17; ++j) {
                R(i, j) = i == j ? getInfiniteCovariance()(i, i) : 0.0;
            }
        }
    }
}

// One row of the comparison. The models are given as factories, not objects, because the
// estimator, the library filter and the generator of measurements each need a copy of their own.
struct ModelCase {
    std::string name;
    unsigned int stateSize;
    unsigned int measurementSize;
    std::function<std::unique_ptr<SystemModelPDF>(const BFL::Gaussian&)> system;
    std::function<std::unique_ptr<MeasurementModelPDF>()> measurement;
    std::function<ColumnVector(Random&)> initialMean;
    /// Changes the measurement (mean, covariance) of a step, if the model's users do.
    std::function<void(Random&, int step, ColumnVector&, SymmetricMatrix&)> shapeMeasurement;
    // Whether predictions are given a platform state; the models named mobile need one.
    bool withInput;
};

ColumnVector trackingState(Random& random) {
    ColumnVector x = random.vector(11, -2.0, 2.0);
    x(10) = random.uniform(-3.0, 3.0);
    return x;
}

// Turns a model type into a factory that builds a new model from the given noise at each call, so
// both filters can be given equal but separate models.
template <typename Model>
std::function<std::unique_ptr<SystemModelPDF>(const BFL::Gaussian&)> systemOf() {
    return [](const BFL::Gaussian& noise) { return std::make_unique<Model>(noise); };
}

template <typename Model>
std::function<std::unique_ptr<MeasurementModelPDF>()> measurementOf() {
    return [] { return std::make_unique<Model>(); };
}

// The sizes must be those of the models in the same row, as the prior, the process noise and the
// measurement noise are drawn from them.
std::vector<ModelCase> modelCases() {
    const auto unchanged = [](Random&, int, ColumnVector&, SymmetricMatrix&) {};
    return {
        {"constant acceleration", 11, 11, systemOf<tracking::ConstAccelSystemModelPDF>(),
         measurementOf<tracking::ConstAccelMeasurementModelPDF>(), trackingState, unchanged, false},
        {"constant acceleration, mobile", 11, 11, systemOf<tracking::ConstAccelSystemModelMobilePDF>(),
         measurementOf<tracking::ConstAccelMeasurementModelPDF>(), trackingState, unchanged, true},
        {"unicycle", 11, 11, systemOf<tracking::UnicycleSystemModelPDF>(),
         measurementOf<tracking::UnicycleMeasurementModelPDF>(), trackingState, unchanged, false},
        {"unicycle, mobile", 11, 11, systemOf<tracking::UnicycleSystemModelMobilePDF>(),
         measurementOf<tracking::UnicycleMeasurementModelPDF>(), trackingState, unchanged, true},
        {"blob", 6, 3, systemOf<BlobSystemModelPDF>(), measurementOf<BlobMeasurementModelPDF>(),
         [](Random& random) { return random.vector(6, -5.0, 5.0); }, unchanged, false},
        {"automotive", 14, 17, systemOf<AutomotiveSystemModelPDF>(), measurementOf<AutomotiveMeasurementModelPDF>(),
         automotiveState, automotiveMeasurement, false},
        {"planar, dynamic size", 4, 2, systemOf<PlanarSystem>(), measurementOf<PlanarMeasurement>(),
         [](Random& random) { return random.vector(4, -5.0, 5.0); }, unchanged, false},
    };
}

/// Worst difference relative to the scale of each entry: a mean entry to the
/// larger of its value and its standard deviation, a covariance entry (i, j)
/// to √(Pᵢᵢ·Pⱼⱼ).
double relativeDifference(const BFL::Gaussian& ours, const BFL::Gaussian& reference) {
    const ColumnVector a = ours.ExpectedValueGet();
    const ColumnVector b = reference.ExpectedValueGet();
    const SymmetricMatrix A = ours.CovarianceGet();
    const SymmetricMatrix B = reference.CovarianceGet();
    double worst = 0.0;
    for (unsigned int i = 1; i <= b.rows(); ++i) {
        // The standard deviation keeps a mean near zero from blowing up the ratio: for a value of
        // 0.001 with variance 4 the scale is 2, so an error of 2e-9 counts as 1e-9. The 1e-300
        // avoids a division by zero when both are zero.
        const double scale = std::max({std::abs(b(i)), std::sqrt(B(i, i)), 1e-300});
        worst = std::max(worst, std::abs(a(i) - b(i)) / scale);
        for (unsigned int j = 1; j <= b.rows(); ++j) {
            const double covarianceScale = std::max(std::sqrt(B(i, i) * B(j, j)), 1e-300);
            worst = std::max(worst, std::abs(A(i, j) - B(i, j)) / covarianceScale);
        }
    }
    return worst;
}

// The covariance part of the measure above, for matrices without a mean. Scaling by both variances
// lets ordinary entries and the huge ones of unmeasured values be judged by one tolerance.
double relativeDifference(const SymmetricMatrix& ours, const SymmetricMatrix& reference) {
    double worst = 0.0;
    for (unsigned int i = 1; i <= reference.rows(); ++i) {
        for (unsigned int j = 1; j <= reference.rows(); ++j) {
            const double scale = std::max(std::sqrt(reference(i, i) * reference(j, j)), 1e-300);
            worst = std::max(worst, std::abs(ours(i, j) - reference(i, j)) / scale);
        }
    }
    return worst;
}

/// H·P·Hᵀ + R in the library's own arithmetic, H at the estimate.
SymmetricMatrix libraryInnovationCovariance(MeasurementModelPDF& model, const BFL::Gaussian& estimate) {
    // The Jacobian is taken at the conditional argument, so that has to be set first. The call
    // leaves the model at the estimate, and R is whatever was last set on the model.
    model.ConditionalArgumentSet(0, estimate.ExpectedValueGet());
    const Matrix H = model.dfGet(0);
    Matrix S = H * (Matrix(estimate.CovarianceGet()) * H.transpose()) + Matrix(model.AdditiveNoiseSigmaGet());
    SymmetricMatrix result(S.rows());
    // Rounding can leave the two halves of the product slightly different; the conversion makes
    // one symmetric matrix of them.
    S.convertToSymmetricMatrix(result);
    return result;
}

// Both filters take the same steps side by side and are compared after each prediction and each
// correction, so a deviation counts even if a later correction would shrink it again.
TEST(StateEstimatorReference, EveryModelFollowsTheLibraryFilterToRounding) {
    unsigned int seed = 11;
    for (const ModelCase& c : modelCases()) {
        SCOPED_TRACE(c.name);
        // A seed for each model, 11 for the first and 12 for the next, keeps its data independent
        // of how many draws the models before it used. A row put in between shifts the seeds of
        // those after it.
        Random random(seed++);
        const unsigned int n = c.stateSize;
        BFL::Gaussian const prior(c.initialMean(random), random.covariance(n, 1.0, 0.1));
        BFL::Gaussian const processNoise(zeros(n), random.covariance(n, 1e-3, 1e-4));

        // No history is kept and no delay is tolerated. Neither is needed, as the measurements
        // below carry the estimate's own time.
        StateEstimator estimator(prior, c.system(processNoise), c.measurement(), StateEstimator::Settings{0, 0});

        // The library's wrappers and filter work through pointers to these objects, so they must
        // outlive the filter. Changes made to the models below, such as the time step, reach the
        // filter the same way.
        auto referenceSystem = c.system(processNoise);
        auto referenceMeasurement = c.measurement();
        BFL::AnalyticSystemModelGaussianUncertainty referenceSystemModel(referenceSystem.get());
        BFL::AnalyticMeasurementModelGaussianUncertainty referenceMeasurementModel(referenceMeasurement.get());
        BFL::Gaussian referencePrior = prior;
        BFL::ExtendedKalmanFilter reference(&referencePrior);
        // Makes the measurements, so that neither filter's models are touched.
        auto generator = c.measurement();

        double worstState = 0.0;
        double worstInnovation = 0.0;
        for (int step = 0; step < STEPS; ++step) {
            const Nanoseconds dt = static_cast<Nanoseconds>(random.uniform(1.0, 100.0) * MS);
            // The estimator sets the step on its own model from the argument of predict; the
            // library filter has no notion of it, so it must be set here before Update.
            referenceSystem->timeStep = dt;
            if (c.withInput) {
                const ColumnVector input = platformState(random);
                estimator.predict(dt, input);
                reference.Update(&referenceSystemModel, input);
            } else {
                estimator.predict(dt);
                reference.Update(&referenceSystemModel);
            }
            worstState =
                std::max(worstState, relativeDifference(estimator.getState().distribution, *reference.PostGet()));

            // The measurement is made at the reference's predicted state, so it lies close to what
            // both filters expect.
            generator->ConditionalArgumentSet(0, reference.PostGet()->ExpectedValueGet());
            ColumnVector z = generator->ExpectedValueGet();
            SymmetricMatrix R = random.covariance(c.measurementSize, 0.05, 0.01);
            for (unsigned int i = 1; i <= z.rows(); ++i) {
                // Noise is drawn from the variances alone, without the correlations in R. That
                // does not disturb the comparison, since both filters get the same values.
                z(i) += random.normal(std::sqrt(R(i, i)));
            }
            // Comes after the noise, so that no noise is drawn from the huge variances it may put
            // into R.
            c.shapeMeasurement(random, step, z, R);

            // Stamped with the estimate's own time, so the correction adds no prediction that the
            // reference would lack.
            estimator.correct(StampedGaussian(estimator.getTimestampNanoseconds(), BFL::Gaussian(z, R)));
            // The estimator was given the measurement as it came; for the library filter the
            // model's preparation of it has to be called by hand. Both this and setting R must
            // happen before Update, which is passed the values alone.
            referenceMeasurement->sanitizeMeasurement(z);
            referenceMeasurement->AdditiveNoiseSigmaSet(R);
            reference.Update(&referenceMeasurementModel, z);
            worstState =
                std::max(worstState, relativeDifference(estimator.getState().distribution, *reference.PostGet()));

            // Taken after the correction on both sides, so H and P belong to the corrected
            // estimate and R is the noise just used.
            worstInnovation =
                std::max(worstInnovation,
                         relativeDifference(estimator.getInnovationCovariance(),
                                            libraryInnovationCovariance(*referenceMeasurement, *reference.PostGet())));
        }
        EXPECT_LT(worstState, TOLERANCE);
        EXPECT_LT(worstInnovation, TOLERANCE);
        std::cout << c.name << ": worst relative difference " << worstState << " (state), " << worstInnovation
                  << " (innovation covariance)\n";
    }
}

// An exactly known position measured without noise leaves S singular in that
// direction: the update leaves the direction alone (where an inverse of S
// would fail) and still takes in the others.
TEST(StateEstimatorReference, SingularInnovationCovarianceUpdatesOnlyWhatItCan) {
    SymmetricMatrix prior = diagonal(6, 1.0);
    prior(1, 1) = 0.0;
    StateEstimator estimator(gaussianOf(zeros(6), prior),
                             std::make_unique<BlobSystemModelPDF>(gaussianOf(zeros(6), diagonal(6, 0.0))),
                             std::make_unique<BlobMeasurementModelPDF>());
    SymmetricMatrix noise = diagonal(3, 1.0);
    noise(1, 1) = 0.0;
    // S is diag(0, 2, 2) here. The first value stays at 0 although 5 was measured; the others move
    // half way from 0 to 2, and their variance falls from 1 to 0.5.
    estimator.correct(StampedGaussian(0, gaussianOf(vectorOf({5, 2, 2}), noise)));
    BFL::Gaussian const state = estimator.getState().distribution;
    EXPECT_EQ(state.ExpectedValueGet()(1), 0.0);
    EXPECT_NEAR(state.ExpectedValueGet()(2), 1.0, 1e-12);
    EXPECT_NEAR(state.CovarianceGet()(2, 2), 0.5, 1e-12);
    EXPECT_EQ(state.CovarianceGet()(1, 1), 0.0);
}

// A Jacobian of five rows for a state of six values. Its entries are left unset, as the test is
// about the shape alone.
class MisshapenSystemJacobian : public BlobSystemModelPDF {
public:
    using BlobSystemModelPDF::BlobSystemModelPDF;
    Matrix dfGet(unsigned int) const override { return Matrix(5, 6); }
};

// One column too few for the state of six values, while the three rows fit the measurement.
class MisshapenMeasurementJacobian : public BlobMeasurementModelPDF {
public:
    Matrix dfGet(unsigned int) const override { return Matrix(3, 5); }
};

// Predicts two values although the measurement has three, so the measurement itself fits and the
// mismatch lies in the model's answer.
class ShortExpectedMeasurement : public BlobMeasurementModelPDF {
public:
    ColumnVector ExpectedValueGet() const override { return zeros(2); }
};

// A model whose values do not fit the state is an error that leaves the
// estimate as it was, never a read or write past a matrix.
TEST(StateEstimatorReference, MisshapenModelValuesAreRefusedAndLeaveTheEstimate) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<SystemModelPDF>(const BFL::Gaussian&)> system;
        std::function<std::unique_ptr<MeasurementModelPDF>()> measurement;
        // True if predict already throws, in which case the correction is not reached and the
        // estimate must still be the prior at time 0.
        bool predictionRefused;
    };
    const std::vector<Case> cases = {
        {"system Jacobian", systemOf<MisshapenSystemJacobian>(), measurementOf<BlobMeasurementModelPDF>(), true},
        {"measurement Jacobian", systemOf<BlobSystemModelPDF>(), measurementOf<MisshapenMeasurementJacobian>(), false},
        {"expected measurement", systemOf<BlobSystemModelPDF>(), measurementOf<ShortExpectedMeasurement>(), false},
    };
    BFL::Gaussian const prior = gaussianOf(vectorOf({1, 2, 3, 4, 5, 6}), diagonal(6, 1.0));
    BFL::Gaussian const noise = gaussianOf(zeros(6), diagonal(6, 0.1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateEstimator estimator(prior, c.system(noise), c.measurement());
        EXPECT_THROW(
            {
                estimator.predict(20 * MS);
                estimator.correct(StampedGaussian(20 * MS, gaussianOf(zeros(3), diagonal(3, 1.0))));
            },
            std::invalid_argument);
        // What the estimate is after the steps that went through.
        StateEstimator expected(prior, std::make_unique<BlobSystemModelPDF>(noise),
                                std::make_unique<BlobMeasurementModelPDF>());
        if (!c.predictionRefused) {
            expected.predict(20 * MS);
        }
        const StampedGaussian after = estimator.getState();
        EXPECT_EQ(after.timestamp, expected.getTimestampNanoseconds());
        // Exact equality is asked for: the expected estimator went through the same arithmetic, so
        // any difference means that the refused step left a trace.
        EXPECT_EQ(relativeDifference(after.distribution, expected.getState().distribution), 0.0);
    }
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
