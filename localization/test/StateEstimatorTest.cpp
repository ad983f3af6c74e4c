/*
 * Checks the estimator's handling of time, its histories, copying and replacement of models, on
 * small cases whose answers are worked out by hand or come from a second estimator. That second
 * estimator either takes the same steps in plain forward order or is a fresh copy, and
 * expectSameState compares the two, in places to the last bit. Most cases use the blob model with
 * its six state and three measured values; the tracking models come in where an input or another
 * state size matters. StateEstimatorTestAccess opens the way to the replay of delayed measurements
 * and to the history sizes. The helpers work and runOn bring estimators into a used state and then
 * run them on, so that differences hidden in models or settings show up in the results.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <localization/BFLVehicleState.h>
#include <localization/BlobModels.h>
#include <localization/StateEstimator.h>
#include <localization/tracking/ConstAccelModels.h>
#include <localization/tracking/UnicycleModels.h>
#include <settings_manager/SettingsManager.h>

#include "EstimationTestSupport.h"

namespace varnello::localization::redesign::estimation {

// Forwards to two functions of the estimator for the tests. It stands outside the unnamed
// namespace, where it would be a type private to this source that no declaration in the library
// could refer to.
class StateEstimatorTestAccess {
public:
    // Goes straight to the replay of the history, whereas correct decides by the delay tolerance
    // what becomes of a late measurement.
    static void correctWithDelayedMeasurement(StateEstimator& estimator, const StampedGaussian& measurement) {
        estimator.correctWithDelayedMeasurement(measurement);
    }
    // The first number counts the recorded states, the second the recorded measurements.
    static std::pair<std::size_t, std::size_t> historySizes(const StateEstimator& estimator) {
        return estimator.historySizes();
    }
};

namespace {

using namespace test;
using Access = StateEstimatorTestAccess;

StampedGaussian position(Nanoseconds stamp, double x, double y, double z, double variance = 1.0) {
    return StampedGaussian(stamp, gaussianOf(vectorOf({x, y, z}), diagonal(3, variance)));
}

// Compares time, mean and the full covariance. A tolerance of 0.0 asks for exactly equal values.
void expectSameState(const StampedGaussian& a, const StampedGaussian& b, double tolerance = 1e-9) {
    EXPECT_EQ(a.timestamp, b.timestamp);
    const auto ma = a.distribution.ExpectedValueGet();
    const auto mb = b.distribution.ExpectedValueGet();
    const auto ca = a.distribution.CovarianceGet();
    const auto cb = b.distribution.CovarianceGet();
    // Stops this helper before it reads past the smaller state; the calling test carries on.
    ASSERT_EQ(ma.rows(), mb.rows());
    for (unsigned int i = 1; i <= ma.rows(); ++i) {
        EXPECT_NEAR(ma(i), mb(i), tolerance) << i;
        for (unsigned int j = 1; j <= ma.rows(); ++j) {
            EXPECT_NEAR(ca(i, j), cb(i, j), tolerance) << i << "," << j;
        }
    }
}

// Estimate at 100 ms, tolerance 5 ms, prior N(0, I), R = I: an applied
// measurement at the estimate time halves the distance to it.
TEST(StateEstimator, LateMeasurementsWithinToleranceApplyOthersAreDropped) {
    struct Case {
        Nanoseconds stamp;
        bool applied;
        Nanoseconds estimateTime;
        double gain;
    };
    // 95 ms is exactly the tolerance behind and still applies, one nanosecond earlier is dropped.
    // For 140 ms the estimate first moves ahead by 0.04 s: the position variance grows by the
    // velocity's share to 1 + 0.04² = 1.0016, so the gain is 1.0016 / 2.0016.
    const std::vector<Case> cases = {
        {100 * MS, true, 100 * MS, 0.5},
        {95 * MS, true, 100 * MS, 0.5},
        {95 * MS - 1, false, 100 * MS, 0.0},
        {140 * MS, true, 140 * MS, 1.0016 / 2.0016},
    };
    for (const auto& c : cases) {
        auto estimator = blobEstimator();
        estimator->setTimestampNanoseconds(100 * MS);
        estimator->correct(position(c.stamp, 2, 4, 6));
        const auto state = estimator->getState();
        EXPECT_EQ(state.timestamp, c.estimateTime) << c.stamp;
        EXPECT_NEAR(state.distribution.ExpectedValueGet()(1), c.gain * 2, 1e-9) << c.stamp;
        EXPECT_NEAR(state.distribution.ExpectedValueGet()(3), c.gain * 6, 1e-9) << c.stamp;
        const auto [states, measurements] = Access::historySizes(*estimator);
        // A dropped measurement must leave no entry, or a later replay would apply it after all.
        EXPECT_EQ(measurements, c.applied ? 1u : 0u) << c.stamp;
        // Only the forward prediction records a state.
        EXPECT_EQ(states, c.stamp > 100 * MS ? 1u : 0u) << c.stamp;
    }
}

TEST(StateEstimator, MeasurementsAtOneTimeAllApplyButTheHistoryKeepsTheFirst) {
    auto estimator = blobEstimator();
    estimator->correct(position(0, 1, 1, 1));
    estimator->correct(position(0, 1, 1, 1));
    // Two updates with R = I from P = I: variance 1/3.
    EXPECT_NEAR(estimator->getState().distribution.CovarianceGet()(1, 1), 1.0 / 3.0, 1e-9);
    // The second measurement changed the estimate but left no entry of its own, so the history
    // holds one measurement for a time.
    EXPECT_EQ(Access::historySizes(*estimator).second, 1u);
}

// Four corrections at 20, 40, 60 and 80 ms each lie ahead of the estimate, so each records one
// predicted state and one measurement. A limit of 0 keeps none, 2 keeps two, and 500 is never
// reached and keeps all four.
TEST(StateEstimator, HistoriesAreBoundedByMaxHistory) {
    struct Case {
        std::int32_t maxHistory;
        std::size_t expected;
    };
    for (const auto& c : std::vector<Case>{{0, 0}, {2, 2}, {500, 4}}) {
        auto estimator = blobEstimator({c.maxHistory, 5 * MS});
        for (int i = 1; i <= 4; ++i) {
            estimator->correct(position(i * 20 * MS, i, 0, 0));
        }
        const auto [states, measurements] = Access::historySizes(*estimator);
        EXPECT_EQ(states, c.expected) << c.maxHistory;
        EXPECT_EQ(measurements, c.expected) << c.maxHistory;
    }
}

// The process noise is added once for each prediction whatever its length, so a step of zero still
// widens the covariance. Tests that compare two estimators therefore need the same number of
// predictions on both sides.
TEST(StateEstimator, PredictByZeroRecordsOnlyAnUnrecordedTime) {
    auto estimator = blobEstimator({}, 0.5);
    estimator->predict(0);
    estimator->predict(0);
    EXPECT_EQ(estimator->getTimestampNanoseconds(), 0u);
    EXPECT_EQ(Access::historySizes(*estimator).first, 1u);
    // The filter update ran twice all the same: P = 1 + 2 * 0.5.
    EXPECT_NEAR(estimator->getState().distribution.CovarianceGet()(1, 1), 2.0, 1e-12);
}

TEST(StateEstimator, SettingsAreReadInSecondsAndInvalidValuesRefused) {
    struct Case {
        std::string maxHistory, delayTolerance;
        std::int32_t expectedHistory;
        std::uint64_t expectedTolerance;
    };
    // 0.01 s becomes 10000000 ns. Negative values give way to the defaults of 500 entries and 5
    // ms, while zero is a valid value for both.
    const std::vector<Case> cases = {
        {"7", "0.01", 7, 10000000},
        {"-3", "-0.5", 500, 5000000},
        {"0", "0", 0, 0},
    };
    for (const auto& c : cases) {
        SettingsManager settings;
        settings.set<std::string>("maxHistory", c.maxHistory);
        settings.set<std::string>("delayTolerance", c.delayTolerance);
        StateEstimator estimator(gaussianOf(zeros(6), diagonal(6, 1.0)),
                                 std::make_unique<BlobSystemModelPDF>(gaussianOf(zeros(6), diagonal(6, 0.0))),
                                 std::make_unique<BlobMeasurementModelPDF>(), settings);
        EXPECT_EQ(estimator.settings().maxHistory, c.expectedHistory) << c.maxHistory;
        EXPECT_EQ(estimator.settings().delayTolerance, c.expectedTolerance) << c.delayTolerance;
    }
    // The history limit is checked as well when the settings are passed as a struct instead of
    // being read from the manager.
    EXPECT_EQ(blobEstimator({-1, 7})->settings().maxHistory, 500);
}

// Sets two conditional arguments, a count the estimator's constructor refuses for a measurement
// model.
class ThreeArgumentMeasurement : public BlobMeasurementModelPDF {
public:
    ThreeArgumentMeasurement() { NumConditionalArgumentsSet(2); }
};

// A system model with a free choice of argument count, to reach the check in the base class
// constructor. The Jacobian is left unset, since these objects are never run in a filter.
class CountedSystem : public SystemModelPDF {
public:
    explicit CountedSystem(int arguments) : SystemModelPDF(gaussianOf(zeros(6), diagonal(6, 0.0)), arguments) {}
    MatrixWrapper::ColumnVector ExpectedValueGet() const override { return ConditionalArgumentGet(0); }
    MatrixWrapper::Matrix dfGet(unsigned int) const override { return MatrixWrapper::Matrix(6, 6); }

protected:
    std::unique_ptr<SystemModelPDF> clone_impl() const override { return std::make_unique<CountedSystem>(*this); }
};

TEST(StateEstimator, ModelsWithAWrongArgumentCountAreRefused) {
    for (int arguments : {-1, 0, 3}) {
        // The model's own constructor throws, before an estimator comes into play.
        EXPECT_THROW(CountedSystem{arguments}, std::invalid_argument) << arguments;
    }
    EXPECT_THROW(StateEstimator(gaussianOf(zeros(6), diagonal(6, 1.0)),
                                std::make_unique<BlobSystemModelPDF>(gaussianOf(zeros(6), diagonal(6, 0.0))),
                                std::make_unique<ThreeArgumentMeasurement>()),
                 std::invalid_argument);
    auto estimator = blobEstimator();
    auto system = std::make_unique<BlobSystemModelPDF>(gaussianOf(zeros(6), diagonal(6, 0.0)));
    // Changed after construction, so the check in the model's constructor has already passed and
    // setSystemModel has to look at the count again.
    system->NumConditionalArgumentsSet(3);
    EXPECT_THROW(estimator->setSystemModel(std::move(system)), std::invalid_argument);
    // Here the models fit and the measurement does not: two values for a model of three.
    EXPECT_THROW(estimator->correct(StampedGaussian(0, gaussianOf(zeros(2), diagonal(2, 1.0)))), std::invalid_argument);

    // A measurement model made for another state is an error, not a read
    // past the covariance.
    StateEstimator mismatched(gaussianOf(zeros(6), diagonal(6, 1.0)),
                              std::make_unique<BlobSystemModelPDF>(gaussianOf(zeros(6), diagonal(6, 0.0))),
                              std::make_unique<tracking::ConstAccelMeasurementModelPDF>());
    // The constructor accepted this pair, so the mismatch of 11 values against a state of 6 has to
    // be caught at each use.
    EXPECT_THROW(mismatched.getInnovationCovariance(), std::invalid_argument);
    EXPECT_THROW(mismatched.correct(StampedGaussian(0, gaussianOf(zeros(11), diagonal(11, 1.0)))),
                 std::invalid_argument);
}

// On a moving platform the model needs the platform state; a prediction the
// estimator makes on its own reuses the last one given.
TEST(StateEstimator, OwnPredictionsOfAnInputModelUseTheLastInput) {
    auto make = [] {
        auto prior = gaussianOf(vectorOf({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), diagonal(11, 1.0));
        return std::make_unique<StateEstimator>(
            prior, std::make_unique<tracking::ConstAccelSystemModelMobilePDF>(gaussianOf(zeros(11), diagonal(11, 0))),
            std::make_unique<tracking::ConstAccelMeasurementModelPDF>());
    };
    auto estimator = make();
    // No input has been given yet, so there is nothing to reuse and the prediction has to fail.
    EXPECT_THROW(estimator->predict(10 * MS), std::runtime_error);

    VehicleState platform;
    platform.velocity = Gaussian<double, 2>{Eigen::Vector2d(5.0, 0.0), Eigen::Matrix2d::Zero()};
    // A step of zero hands over the platform state without moving the time, so the 40 ms below are
    // predicted by the estimator alone.
    estimator->predict(0, BFLVehicleState(platform));
    // A measurement that observes nothing, 40 ms ahead: only the prediction moves the state.
    estimator->correct(StampedGaussian(40 * MS, gaussianOf(zeros(11), diagonal(11, 1e12))));
    EXPECT_EQ(estimator->getTimestampNanoseconds(), 40 * MS);
    // The platform moves 5 * 0.04 = 0.2 towards the object, so 10 becomes 9.8. With a variance of
    // 1e12 the gain is about 1e-12, and the measured zeros shift the result far less than the
    // tolerance.
    EXPECT_NEAR(estimator->getState().distribution.ExpectedValueGet()(1), 10 - 5 * 0.04, 1e-6);
}

// A copy takes over the estimate, its time and the settings but starts with empty histories.
// Afterwards each side is moved on its own, to show that they share neither models nor state.
TEST(StateEstimator, CopyHasItsOwnFilterStartingAtTheSourcePosterior) {
    auto source = blobEstimator({42, 7 * MS});
    source->correct(position(20 * MS, 1, 2, 3));
    StateEstimator copy(*source);
    expectSameState(copy.getState(), source->getState());
    EXPECT_EQ(copy.settings().maxHistory, 42);
    EXPECT_EQ(copy.settings().delayTolerance, 7 * MS);
    EXPECT_EQ(Access::historySizes(copy), std::make_pair(std::size_t{0}, std::size_t{0}));

    copy.correct(position(40 * MS, 5, 5, 5));
    EXPECT_EQ(source->getTimestampNanoseconds(), 20 * MS);
    EXPECT_EQ(copy.getTimestampNanoseconds(), 40 * MS);
    source->predict(MS);
    EXPECT_EQ(copy.getTimestampNanoseconds(), 40 * MS);
}

TEST(StateEstimator, SwapAndAssignmentExchangeWholeFilters) {
    auto a = blobEstimator();
    auto b = blobEstimator({10, 5 * MS});
    a->correct(position(10 * MS, 1, 1, 1));
    b->correct(position(30 * MS, 9, 9, 9));
    const auto stateA = a->getState();
    const auto stateB = b->getState();

    // The settings travel with the filters: the limit of 10 given to b is expected in a
    // afterwards.
    swap(*a, *b);
    expectSameState(a->getState(), stateB);
    expectSameState(b->getState(), stateA);
    EXPECT_EQ(a->settings().maxHistory, 10);
    // Swapping an estimator with itself must leave it as it is.
    swap(*a, *a);
    expectSameState(a->getState(), stateB);

    // Both keep working on their own models after the exchange.
    a->correct(position(50 * MS, 0, 0, 0));
    b->correct(position(50 * MS, 0, 0, 0));
    *a = *b;
    expectSameState(a->getState(), b->getState());
    // Follows the assignment, so if the two shared a filter the time of a would move as well.
    b->predict(MS);
    EXPECT_EQ(a->getTimestampNanoseconds(), 50 * MS);
    // The remaining estimator must keep working once the other is destroyed, which it could not if
    // the assignment had left them sharing a model.
    a.reset();
    b->predict(MS);
}

// Estimators of the 11-value tracking state, their process model made by System; given a platform
// moving at platformSpeed as input at once unless that is 0.
template <class System>
std::unique_ptr<StateEstimator> trackingEstimator(double processNoise, const StateEstimator::Settings& settings = {},
                                                  double platformSpeed = 0.0) {
    auto estimator = std::make_unique<StateEstimator>(
        gaussianOf(vectorOf({1, 2, 0, 1, 0.5, 0, 0, 0, 0, 0.3, 0.1}), diagonal(11, 1.0)),
        std::make_unique<System>(gaussianOf(zeros(11), diagonal(11, processNoise))),
        std::make_unique<tracking::ConstAccelMeasurementModelPDF>(), settings);
    // Handing over the input takes a prediction of 10 ms, so such an estimator starts at 10 ms,
    // still before the first correction that work makes at 20 ms.
    if (platformSpeed != 0.0) {
        VehicleState platform;
        platform.velocity = Gaussian<double, 2>{Eigen::Vector2d(platformSpeed, 0.0), Eigen::Matrix2d::Zero()};
        platform.angularVelocity = Gaussian<double, 3>{Eigen::Vector3d(0.0, 0.0, 0.2), Eigen::Matrix3d::Zero()};
        estimator->predict(10 * MS, BFLVehicleState(platform));
    }
    return estimator;
}

// A measurement of every value of a state of `size`, each `value`.
StampedGaussian measurementOf(Nanoseconds stamp, unsigned int size, double value) {
    MatrixWrapper::ColumnVector mean = zeros(size);
    for (unsigned int i = 1; i <= size; ++i) {
        // Gives each entry its own value, 1.1, 1.2, 1.3 for value 1, so that swapped entries do
        // not go unnoticed.
        mean(i) = value + 0.1 * i;
    }
    return StampedGaussian(stamp, gaussianOf(mean, diagonal(size, 0.5)));
}

// Corrections at 20 and 40 ms (the second predicting first): states and measurements recorded.
void work(StateEstimator& estimator, double value) {
    // The blob state of 6 values is measured in 3; the other estimators used here have 11 values
    // and are measured in all of them.
    const unsigned int size = estimator.getState().distribution.DimensionGet() == 6 ? 3 : 11;
    estimator.correct(measurementOf(20 * MS, size, value));
    estimator.correct(measurementOf(40 * MS, size, -value));
}

// Takes the estimator over and hands it back after work, so a case can be written as one
// expression.
std::unique_ptr<StateEstimator> worked(std::unique_ptr<StateEstimator> estimator, double value) {
    work(*estimator, value);
    return estimator;
}

// Runs the estimator on as the merge and the tracker do: its own predictions (a model with an input
// reuses the last one), a later correction and a delayed one that replays the history in steps of
// the last prediction step.
StampedGaussian runOn(StateEstimator& estimator) {
    const unsigned int size = estimator.getState().distribution.DimensionGet() == 6 ? 3 : 11;
    const Nanoseconds start = estimator.getTimestampNanoseconds();
    // Also records the state that the delayed correction goes back to, which matters when the
    // histories were empty. From a start at 40 ms the states are at 70 and 90 ms, and the delayed
    // measurement at 75 ms falls between them.
    estimator.predict(30 * MS);
    estimator.correct(measurementOf(start + 50 * MS, size, 2.0));
    // Called directly, because correct would drop a measurement 15 ms behind the estimate under
    // the tolerance of 7 ms that the assigned settings carry.
    StateEstimatorTestAccess::correctWithDelayedMeasurement(estimator, measurementOf(start + 35 * MS, size, -1.0));
    return estimator.getState();
}

// assignFrom gives what a copy gives, whether it writes over the target's own models and storage
// (same types and sizes) or has to copy: the posterior and time, the settings, empty histories, and
// run on, the same results (so the same model parameters, step and last input); the source is left
// as it was.
TEST(StateEstimator, AssignFromGivesWhatACopyGives) {
    using Make = std::function<std::unique_ptr<StateEstimator>()>;
    // Differs from the target's settings in both values, so a setting that was not taken over
    // shows.
    const StateEstimator::Settings sourceSettings{42, 7 * MS};
    const StateEstimator::Settings targetSettings{3, 1 * MS};
    // Holds factories, so each case builds its estimators anew and none sees the changes made in
    // another.
    struct Case {
        std::string name;
        Make source;
        Make target;
    };
    const std::vector<Case> cases = {
        {"same shapes, both worked", [&] { return worked(blobEstimator(sourceSettings, 0.1), 1.0); },
         [&] {
             // The noise of 0.7 differs from the source's 0.1, and the extra prediction leaves the
             // target at 43 ms with a last step of 3 ms, where the source has 40 ms and 20 ms. All
             // of that has to be overwritten.
             auto e = worked(blobEstimator(targetSettings, 0.7), 5.0);
             e->predict(3 * MS);
             return e;
         }},
        {"same shapes, fresh source", [&] { return blobEstimator(sourceSettings, 0.1); },
         [&] { return worked(blobEstimator(targetSettings, 0.7), 5.0); }},
        {"different sizes", [&] { return worked(blobEstimator(sourceSettings, 0.1), 1.0); },
         [&] { return trackingEstimator<tracking::ConstAccelSystemModelPDF>(0.2, targetSettings); }},
        {"same sizes, another process model",
         [&] { return worked(trackingEstimator<tracking::ConstAccelSystemModelPDF>(0.05, sourceSettings), 1.0); },
         [&] { return worked(trackingEstimator<tracking::UnicycleSystemModelPDF>(0.3, targetSettings), 2.0); }},
        {"input model, target without an input",
         [&] {
             return worked(trackingEstimator<tracking::ConstAccelSystemModelMobilePDF>(0.05, sourceSettings, 3.0), 1.0);
         },
         [&] { return trackingEstimator<tracking::ConstAccelSystemModelMobilePDF>(0.3, targetSettings); }},
        {"input models, both with an input",
         [&] {
             return worked(trackingEstimator<tracking::ConstAccelSystemModelMobilePDF>(0.05, sourceSettings, 3.0), 1.0);
         },
         [&] {
             // The target has an input of its own, for a speed of -8 instead of 3. If it survived
             // the assignment, the predictions in runOn would drift the other way.
             return worked(trackingEstimator<tracking::ConstAccelSystemModelMobilePDF>(0.3, targetSettings, -8.0), 3.0);
         }},
        {"source without an input, target with one",
         [&] { return worked(trackingEstimator<tracking::ConstAccelSystemModelPDF>(0.05, sourceSettings), 1.0); },
         [&] {
             auto e = trackingEstimator<tracking::ConstAccelSystemModelPDF>(0.3, targetSettings);
             // Gives the target an input that its model does not need and the source does not
             // have, so the assignment has to remove one instead of writing over it.
             e->predict(10 * MS, zeros(14));
             return e;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = c.source();
        auto target = c.target();
        // Made before the assignment as the measure for it: the target must match this copy in
        // every respect checked below.
        StateEstimator copy(*source);
        const StampedGaussian sourceBefore = source->getState();

        target->assignFrom(*source);
        // Equal to the last bit, since an assignment has to carry values over without computing
        // them anew.
        expectSameState(target->getState(), copy.getState(), 0.0);
        EXPECT_EQ(target->settings().maxHistory, sourceSettings.maxHistory);
        EXPECT_EQ(target->settings().delayTolerance, sourceSettings.delayTolerance);
        EXPECT_EQ(Access::historySizes(*target), Access::historySizes(copy));
        EXPECT_EQ(Access::historySizes(copy), std::make_pair(std::size_t{0}, std::size_t{0}));

        // Model parameters, last step and last input cannot be read from the state, so both
        // estimators are run on and compared by what they produce.
        expectSameState(runOn(*target), runOn(copy), 0.0);
        EXPECT_EQ(Access::historySizes(*target), Access::historySizes(copy));
        // Checked after the target has run on, so a model or buffer still shared with the source
        // would show here too.
        expectSameState(source->getState(), sourceBefore, 0.0);
    }
}

TEST(StateEstimator, AssignFromItselfOnlyEmptiesTheHistories) {
    auto estimator = blobEstimator({42, 7 * MS}, 0.1);
    work(*estimator, 1.0);
    // Taken first, so it keeps the estimate as it was before the self-assignment.
    StateEstimator copy(*estimator);
    estimator->assignFrom(*estimator);
    EXPECT_EQ(Access::historySizes(*estimator), std::make_pair(std::size_t{0}, std::size_t{0}));
    expectSameState(estimator->getState(), copy.getState(), 0.0);
    expectSameState(runOn(*estimator), runOn(copy), 0.0);
}

// Assigned again and again (the merge's row buffers), the target keeps giving the copy's results.
TEST(StateEstimator, AssignFromRepeatedlyOverOneTarget) {
    // Lives through all rounds. Each runOn leaves it with a moved estimate and filled histories,
    // so the second and third assignment write over used storage. The noise changes too, from 0.1
    // to 0.2 to 0.3, so parameters left from the round before would show.
    auto target = blobEstimator({}, 0.9);
    for (int round = 1; round <= 3; ++round) {
        auto source = blobEstimator({10, 5 * MS}, 0.1 * round);
        work(*source, round);
        StateEstimator copy(*source);
        target->assignFrom(*source);
        SCOPED_TRACE(round);
        expectSameState(runOn(*target), runOn(copy), 0.0);
    }
}

// States are recorded after each prediction, before the corrections at their
// time; the replay takes every recorded measurement exactly once.
TEST(StateEstimator, DelayedCorrectionReplaysEachMeasurementOnce) {
    // Tolerates a full second of delay, so the reference can take the measurement of 25 ms through
    // plain correct although it already stands at 40 or 60 ms.
    StateEstimator::Settings const lenient{500, 1000 * MS};
    struct Case {
        std::string name;
        bool zeroLastStep;
    };
    for (const auto& c : std::vector<Case>{{"20 ms steps", false}, {"last step zero", true}}) {
        auto estimator = blobEstimator({}, 0.1);
        // Records the state at time 0. The states are then at 0, 20, 40 and 60 ms, and the replay
        // for 25 ms starts from the one at 20 ms.
        estimator->predict(0);
        estimator->predict(20 * MS);
        estimator->predict(20 * MS);
        estimator->correct(position(40 * MS, 4, 0, 0));
        estimator->predict(20 * MS);
        if (c.zeroLastStep) {
            // The time of 60 ms is already recorded, so no state is added, but the last prediction
            // step is now zero and cannot serve as the step of the replay.
            estimator->predict(0);
        }
        Access::correctWithDelayedMeasurement(*estimator, position(25 * MS, 2.5, 1, 0));

        // The same filter run forward: from the 20 ms state, predict to the
        // first replay boundary and apply 25 and 40 there.
        auto reference = blobEstimator(lenient, 0.1);
        reference->predict(0);
        reference->predict(20 * MS);
        // With steps of 20 ms the replay goes from 20 to 40 ms, applies both measurements and goes
        // on to 60 ms. With a last step of zero it covers the 40 ms in one prediction and applies
        // both at 60 ms. The noise is added once for each prediction, so the two ways give
        // different results.
        reference->predict(c.zeroLastStep ? 40 * MS : 20 * MS);
        reference->correct(position(25 * MS, 2.5, 1, 0));
        reference->correct(position(40 * MS, 4, 0, 0));
        if (!c.zeroLastStep) {
            reference->predict(20 * MS);
        }
        SCOPED_TRACE(c.name);
        expectSameState(estimator->getState(), reference->getState());
        // The measurements at 25 and 40 ms, each held once: the replay must not record again what
        // it takes from the history.
        EXPECT_EQ(Access::historySizes(*estimator).second, 2u);
    }
}

TEST(StateEstimator, DelayedCorrectionWithoutEarlierStateChangesNothing) {
    auto empty = blobEstimator();
    // Sets the time but records no state, so the replay has no place to start from.
    empty->setTimestampNanoseconds(60 * MS);
    const auto before = empty->getState();
    Access::correctWithDelayedMeasurement(*empty, position(25 * MS, 1, 1, 1));
    expectSameState(empty->getState(), before);
    EXPECT_EQ(Access::historySizes(*empty).second, 0u);

    auto later = blobEstimator();
    // The one recorded state is at 40 ms, later than the measurement at 25 ms, so it cannot serve
    // as a start either. The measurement is not recorded, as the sizes below show.
    later->predict(40 * MS);
    const auto predicted = later->getState();
    Access::correctWithDelayedMeasurement(*later, position(25 * MS, 1, 1, 1));
    expectSameState(later->getState(), predicted);
    EXPECT_EQ(Access::historySizes(*later), std::make_pair(std::size_t{1}, std::size_t{0}));
}

// A full history hands its oldest entry's storage to the newest one: the
// replay must still find every kept state and measurement as recorded.
TEST(StateEstimator, FullHistoriesReplayWhatTheyKept) {
    StateEstimator::Settings const lenient{4, 1000 * MS};
    auto estimator = blobEstimator(lenient, 0.1);
    // Each round records one state and one measurement. The limit of 4 is reached at 80 ms, so the
    // rounds at 100 and 120 ms push out the entries of 20 and 40 ms.
    for (int i = 1; i <= 6; ++i) {
        estimator->predict(20 * MS);
        estimator->correct(position(i * 20 * MS, i, 0.5 * i, 0));
    }
    EXPECT_EQ(Access::historySizes(*estimator), std::make_pair(std::size_t{4}, std::size_t{4}));
    // Kept: states and measurements at 60, 80, 100, 120 ms; the replay starts at 80 ms.
    Access::correctWithDelayedMeasurement(*estimator, position(90 * MS, 3, 3, 3));

    auto reference = blobEstimator(lenient, 0.1);
    for (int i = 1; i <= 6; ++i) {
        reference->predict(20 * MS);
        // The replay predicts from 80 to 100 ms and applies the measurement of 90 ms there, ahead
        // of the one of 100 ms. The reference has to take them in the same order.
        if (i == 5) {
            reference->correct(position(90 * MS, 3, 3, 3));
        }
        reference->correct(position(i * 20 * MS, i, 0.5 * i, 0));
    }
    expectSameState(estimator->getState(), reference->getState());
    // The delayed measurement was added to a full history, so the limit must hold during a replay
    // as well.
    EXPECT_EQ(Access::historySizes(*estimator), std::make_pair(std::size_t{4}, std::size_t{4}));
}

// The Eigen forms run the same update as the Gaussian ones: a correction at
// the estimate time, a later one (predicting first), a dropped late one.
TEST(StateEstimator, EigenFormsMatchTheGaussianForms) {
    auto gaussian = blobEstimator({}, 0.1);
    auto eigen = blobEstimator({}, 0.1);
    struct Measured {
        Nanoseconds stamp;
        double x;
    };
    // The last entry is stamped 30 ms while the estimate stands at 60 ms. That is beyond the
    // default tolerance of 5 ms, so both forms have to drop it.
    for (const auto& m : std::vector<Measured>{{0, 1.0}, {20 * MS, 2.0}, {60 * MS, -1.0}, {30 * MS, 9.0}}) {
        gaussian->correct(position(m.stamp, m.x, 2 * m.x, 0.5, 0.25));
        Eigen::Matrix3d covariance = Eigen::Matrix3d::Identity() * 0.25;
        covariance(0, 1) = 99.0;  // only the lower triangle is read
        eigen->correct(m.stamp, Eigen::Vector3d(m.x, 2 * m.x, 0.5), covariance);
        SCOPED_TRACE(m.stamp);
        expectSameState(eigen->getState(), gaussian->getState(), 1e-12);
    }
    Eigen::Matrix<double, 6, 1> mean;
    Eigen::Matrix<double, 6, 6> covariance;
    // Returns the time of the estimate, still 60 ms because the dropped measurement did not move
    // it.
    EXPECT_EQ(eigen->copyState(mean, covariance), 60 * MS);
    const auto state = eigen->getState();
    for (unsigned int i = 1; i <= 6; ++i) {
        // Eigen counts from 0 and the filter library's matrices from 1, hence the shift.
        EXPECT_EQ(mean(i - 1), state.distribution.ExpectedValueGet()(i));
        for (unsigned int j = 1; j <= 6; ++j) {
            EXPECT_EQ(covariance(i - 1, j - 1), state.distribution.CovarianceGet()(i, j));
        }
    }
    // Wrong sizes are refused and leave the estimate and the storage.
    EXPECT_THROW(eigen->correct(80 * MS, Eigen::Vector2d(1, 1), Eigen::Matrix2d::Identity()), std::invalid_argument);
    // The mean fits here and the covariance does not, so each of the two has to be checked by
    // itself.
    EXPECT_THROW(eigen->correct(80 * MS, Eigen::Vector3d(1, 1, 1), Eigen::Matrix2d::Identity()), std::invalid_argument);
    // Filled with sevens to show that copyState refuses storage of the wrong size before it writes
    // anything to it.
    Eigen::Matrix<double, 3, 1> small = Eigen::Vector3d::Constant(7.0);
    Eigen::Matrix<double, 3, 3> smallCovariance = Eigen::Matrix3d::Zero();
    EXPECT_THROW(eigen->copyState(small, smallCovariance), std::invalid_argument);
    EXPECT_EQ(small, Eigen::Vector3d::Constant(7.0));
    // The refused corrections were stamped 80 ms; had one predicted before it threw, the time
    // would no longer be 60 ms.
    expectSameState(eigen->getState(), state, 0.0);
}

TEST(StateEstimator, ReplacingModels) {
    auto estimator = blobEstimator();
    estimator->correct(position(20 * MS, 1, 1, 1));
    // Recorded states and measurements both stay when the system model is replaced.
    estimator->setSystemModel(std::make_unique<BlobSystemModelPDF>(gaussianOf(zeros(6), diagonal(6, 0.0))));
    EXPECT_EQ(Access::historySizes(*estimator), std::make_pair(std::size_t{1}, std::size_t{1}));
    // Replacing the measurement model empties the recorded measurements, so no replay can run them
    // through the new model. The states stay.
    estimator->setMeasurementModel(std::make_unique<BlobMeasurementModelPDF>());
    EXPECT_EQ(Access::historySizes(*estimator), std::make_pair(std::size_t{1}, std::size_t{0}));
    // Lies ahead of the estimate, so it takes both new models: a prediction of 20 ms and then the
    // correction.
    estimator->correct(position(40 * MS, 1, 1, 1));
    EXPECT_EQ(estimator->getTimestampNanoseconds(), 40 * MS);
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
