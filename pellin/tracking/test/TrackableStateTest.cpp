/*
 * Checks a trackable's state together with the estimator behind it. A TrackableState holds
 * optional components, such as position and heading, and may hold a filter from which these are
 * refreshed. The helper filter makes an estimator with known numbers, and tracked attaches one to
 * a state. The tests follow prediction and correction by hand calculation, compare them with the
 * bare estimator, and check who shares a filter after a copy, a clone or cloneInto. Without a
 * filter only the plain components exist, and operations that need one throw.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <localization/StampedGaussian.h>
#include <localization/StateEstimator.h>
#include <localization/tracking/ConstAccelModels.h>
#include <pellin/tracking/TrackableState.h>

#include "EstimationTestSupport.h"

namespace varnello::pellin {
namespace {

namespace estimation = localization::redesign::estimation;

// Timestamps are in nanoseconds, so this is one millisecond.
constexpr std::uint64_t MS = 1000000;
const double PI = std::acos(-1.0);

/// The 11 × 11 diagonal matrix with `value` on the diagonal.
MatrixWrapper::SymmetricMatrix diagonal(double value) { return estimation::test::diagonal(11, value); }

/// Filter at 1 s: mean (1, 2, 0 | 1, 0, 0 | 0, 0, 0 | heading | 0), P = p·I,
/// process noise 0.01·I.
std::shared_ptr<estimation::StateEstimator> filter(double p = 1.0, double heading = 0.0) {
    // The vector is indexed from 1: position 1 to 3, velocity 4 to 6, acceleration 7 to 9, heading
    // 10 and heading rate 11. The checks below rely on this order.
    MatrixWrapper::ColumnVector mean(11);
    mean = 0.0;
    mean(1) = 1;
    mean(2) = 2;
    mean(4) = 1;
    mean(10) = heading;
    auto estimator = std::make_shared<estimation::StateEstimator>(
        BFL::Gaussian(mean, diagonal(p)),
        std::make_unique<estimation::tracking::ConstAccelSystemModelPDF>(
            BFL::Gaussian(estimation::test::zeros(11), diagonal(0.01))),
        std::make_unique<estimation::tracking::ConstAccelMeasurementModelPDF>());
    // The filter starts at 1 s. A correction at exactly this time needs no prediction, which
    // several tests use to keep the variance at p.
    estimator->setTimestampNanoseconds(1000 * MS);
    return estimator;
}

// Sets the position alone. The other components stay empty, which is how a measurement says that
// it does not carry them.
core::State positionAt(float x, float y, float variance = 1.0f) {
    core::State state;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0), Eigen::Matrix3f::Identity() * variance};
    return state;
}

// setEstimator replaces the components with the posterior of the filter, so the position variance
// becomes p whatever positionAt gave.
TrackableState tracked(double p = 1.0, double heading = 0.0) {
    TrackableState state(positionAt(1, 2));
    state.setEstimator(filter(p, heading));
    return state;
}

TEST(TrackableState, TakesTheFilterPosteriorWithEveryComponent) {
    const TrackableState state = tracked();
    // positionAt supplied only a position, so the other four components can come from nowhere but
    // the filter.
    ASSERT_TRUE(state.position && state.velocity && state.acceleration && state.heading && state.headingRate);
    EXPECT_EQ(state.velocity->mean, Eigen::Vector3f(1, 0, 0));
    EXPECT_EQ(state.getTimestamp(), ytl::TimeStamp(1000 * MS));
}

// 100 ms with P = I and Q = 0.01·I: x = 1.1, P_xx = 1 + 0.1² + 0.01 = 1.02,
// P_xv = 0.1; a position measurement 1.5 with variance 1 then pulls x by
// 1.02/2.02 of the residual 0.4 and v by 0.1/2.02 of it.
TEST(TrackableState, PredictThenCorrect) {
    TrackableState state = tracked();
    state.predict(100 * MS);
    EXPECT_EQ(state.getTimestamp(), ytl::TimeStamp(1100 * MS));
    EXPECT_NEAR(state.position->mean.x(), 1.1, 1e-6);
    EXPECT_NEAR(state.position->covariance(0, 0), 1.02, 1e-6);

    // The filter is already at 1100 ms, so this is a pure correction without another prediction.
    // The measured y equals the predicted 2.0 and leaves no residual, while the velocity moves
    // through its correlation with the position.
    state.correct(1100 * MS, positionAt(1.5f, 2.0f));
    EXPECT_NEAR(state.position->mean.x(), 1.1 + 0.4 * 1.02 / 2.02, 1e-6);
    EXPECT_NEAR(state.position->mean.y(), 2.0, 1e-6);
    EXPECT_NEAR(state.velocity->mean.x(), 1.0 + 0.4 * 0.1 / 2.02, 1e-6);
    // The posterior variance is P·R / (P + R), with P = 1.02 and R = 1 here.
    EXPECT_NEAR(state.position->covariance(0, 0), 1.02 / 2.02, 1e-6);
    EXPECT_NEAR(state.heading->mean, 0.0, 1e-6);
    EXPECT_EQ(state.getTimestamp(), ytl::TimeStamp(1100 * MS));
}

// Heading variance 1 and measured variance 1: the filter moves halfway to the
// measured heading after it is taken to within pi of the current one.
TEST(TrackableState, MeasuredHeadingIsWrappedToTheCurrentOne) {
    struct Case {
        double current, measured, used;
    };
    // Whole turns are added to or taken from the measured heading. From 3.0, the measured -3.0 is
    // used as about 3.283. A difference of exactly pi stays as it is. From 0.5, two full turns are
    // removed, which leaves 0.75. From -2.0, the measured 2.5 is used as about -3.783, so the
    // filter ends near -2.89 and not near 0.25.
    const std::vector<Case> cases = {
        {3.0, -3.0, -3.0 + 2 * PI},
        {0.0, PI, PI},
        {0.5, 0.5 + 4 * PI + 0.25, 0.75},
        {-2.0, 2.5, 2.5 - 2 * PI},
    };
    for (const auto& c : cases) {
        TrackableState state = tracked(1.0, c.current);
        core::State measured;
        measured.heading = Gaussian<float, 1>{static_cast<float>(c.measured), 1.0f};
        // Corrects at the filter's own time. A prediction would add process noise to the heading
        // variance, and the gain would no longer be exactly one half.
        state.correct(1000 * MS, measured);
        EXPECT_NEAR(state.heading->mean, c.current + 0.5 * (c.used - c.current), 1e-5) << c.measured;
    }
}

// A correction is the estimator's correction with makeMeasurement of the measured state, correlated
// blocks included; a later measurement predicts the filter forward first.
TEST(TrackableState, CorrectionIsTheEstimatorsWithTheMeasurement) {
    core::State measured;
    Eigen::Matrix3f correlated;
    correlated << 0.5f, 0.2f, 0.0f, 0.2f, 0.4f, 0.1f, 0.0f, 0.1f, 0.3f;
    measured.position = Gaussian<float, 3>{Eigen::Vector3f(1.5f, 2.5f, 0.2f), correlated};
    measured.velocity = Gaussian<float, 3>{Eigen::Vector3f(0.5f, 0.1f, 0.0f), correlated * 2.0f};
    measured.headingRate = Gaussian<float, 1>{0.3f, 0.2f};
    // The first time equals the filter time and the second lies 40 ms later, so both the plain
    // correction and the one with a prediction before it are compared.
    for (std::uint64_t const at : {1000 * MS, 1040 * MS}) {
        TrackableState state(positionAt(1, 2));
        state.setEstimator(filter());
        // A second filter with the same start values is needed, because a correction changes the
        // estimator it is applied to.
        const auto reference = filter();
        state.correct(at, measured);
        reference->correct(estimation::StampedGaussian(at, state.makeMeasurement(measured)));
        const auto expected = reference->getState();
        MatrixWrapper::ColumnVector const mean = expected.distribution.ExpectedValueGet();
        MatrixWrapper::SymmetricMatrix const covariance = expected.distribution.CovarianceGet();
        EXPECT_EQ(state.getTimestamp().value, at);
        for (int i = 0; i < 3; ++i) {
            // The estimator works in double and counts from 1, the state in float and from 0.
            // Hence the offsets of 1 and 4 and the cast before comparing.
            EXPECT_FLOAT_EQ(state.position->mean(i), static_cast<float>(mean(i + 1))) << at;
            EXPECT_FLOAT_EQ(state.velocity->mean(i), static_cast<float>(mean(i + 4))) << at;
            for (int j = 0; j < 3; ++j) {
                EXPECT_FLOAT_EQ(state.position->covariance(i, j), static_cast<float>(covariance(i + 1, j + 1))) << at;
            }
        }
        EXPECT_FLOAT_EQ(state.headingRate->mean, static_cast<float>(mean(11))) << at;
    }
}

TEST(TrackableState, CopiesShareTheFilterClonesOwnOne) {
    TrackableState original = tracked();
    // The copy refers to the same filter, but each state keeps its own component values. After
    // copy.predict the original therefore reports the new filter time of 1050 ms, while its
    // position still holds 1.0.
    TrackableState copy = original;
    copy.predict(50 * MS);
    EXPECT_EQ(original.getTimestamp(), ytl::TimeStamp(1050 * MS));
    // Only the copy that predicted took over the new values.
    EXPECT_NEAR(original.position->mean.x(), 1.0, 1e-6);
    EXPECT_NEAR(copy.position->mean.x(), 1.05, 1e-6);

    TrackableState clone = original.clone();
    clone.predict(50 * MS);
    EXPECT_EQ(clone.getTimestamp(), ytl::TimeStamp(1100 * MS));
    EXPECT_EQ(original.getTimestamp(), ytl::TimeStamp(1050 * MS));
    // The clone starts from the shared filter, which already stands at 1.05, and not from the
    // original's stale position of 1.0. Another 50 ms at speed 1 gives 1.1.
    EXPECT_NEAR(clone.position->mean.x(), 1.1, 1e-6);
}

// cloneInto gives target what clone gives, whatever target held: its filter is written over only
// when target alone holds it; a filter another state shares (also the source's own) is left as it was.
TEST(TrackableState, CloneIntoGivesTheCloneAndSparesSharedFilters) {
    struct Case {
        std::string name;
        std::function<TrackableState(const TrackableState& source)> target;
        bool keepShared;  // the target's filter is held by a second state too
    };
    // The four situations of a target: no filter, a filter of its own, a filter shared with a
    // third state, and the very filter of the source. In the last one, writing in place would
    // change the source itself.
    const std::vector<Case> cases = {
        {"target without a filter", [](const TrackableState&) { return TrackableState(positionAt(7, 7)); }, false},
        {"target holding its own filter", [](const TrackableState&) { return tracked(9.0, 1.0); }, false},
        {"target sharing its filter", [](const TrackableState&) { return tracked(9.0, 1.0); }, true},
        {"target sharing the source's filter", [](const TrackableState& source) { return source; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackableState source = tracked(2.0, 0.5);
        source.predict(20 * MS);
        TrackableState target = c.target(source);
        std::optional<TrackableState> sharer;
        if (c.keepShared) {
            // Copying the target gives its filter a second holder, which is what forbids writing
            // it over.
            sharer = target;
        }
        // Read before cloneInto, so that the later comparison can show whether the shared filter
        // was touched by cloneInto or by the target's prediction.
        const std::optional<ytl::TimeStamp> sharedTime =
            sharer ? std::optional<ytl::TimeStamp>(sharer->getTimestamp()) : std::nullopt;

        source.cloneInto(target);
        TrackableState clone = source.clone();
        EXPECT_EQ(target.position->mean, clone.position->mean);
        EXPECT_EQ(target.position->covariance, clone.position->covariance);
        EXPECT_EQ(target.getTimestamp(), clone.getTimestamp());

        // Equal components could still hide different filters, so both are predicted once more and
        // compared again. The source must stay at 1020 ms, which shows that neither result shares
        // its filter.
        target.predict(50 * MS);
        clone.predict(50 * MS);
        EXPECT_EQ(target.position->mean, clone.position->mean);
        EXPECT_EQ(target.velocity->covariance, clone.velocity->covariance);
        EXPECT_EQ(source.getTimestamp(), ytl::TimeStamp(1020 * MS));
        if (sharer) {
            EXPECT_EQ(sharer->getTimestamp(), *sharedTime);
        }
    }
    TrackableState target = tracked();
    // A source without a filter also takes the filter away from the target: the velocity
    // disappears and asking for the time throws.
    TrackableState(positionAt(3, 4)).cloneInto(target);
    EXPECT_EQ(target.position->mean, Eigen::Vector3f(3, 4, 0));
    EXPECT_FALSE(target.velocity);
    EXPECT_THROW(target.getTimestamp(), std::runtime_error);
}

// G selects x and y; before any correction S = P (R is still zero), so a
// residual (3, 4) costs 25 / p: the more uncertain track costs less.
TEST(TrackableState, MahalanobisDistanceUsesTheInverseCovariance) {
    // Two rows by eleven columns, indexed from 1: row 1 picks x and row 2 picks y. The residual is
    // (4 - 1, 6 - 2) = (3, 4), so the cost is 25 for p = 1 and 6.25 for p = 4. The variance in the
    // measured state does not enter here.
    MatrixWrapper::Matrix G(2, 11);
    G = 0.0;
    G(1, 1) = 1;
    G(2, 2) = 1;
    for (double p : {1.0, 4.0}) {
        const TrackableState state = tracked(p);
        EXPECT_NEAR(state.mahalanobisDistance(positionAt(4, 6), G), 25.0 / p, 1e-9) << p;
    }
}

TEST(TrackableState, MeasurementMarksWhatTheStateDoesNotCarry) {
    const TrackableState state(positionAt(1, 2, 0.5f));
    BFL::Gaussian const measurement = state.makeMeasurement(positionAt(3, 4, 0.5f));
    const auto mean = measurement.ExpectedValueGet();
    const auto covariance = measurement.CovarianceGet();
    EXPECT_EQ(mean(1), 3.0);
    EXPECT_EQ(mean(2), 4.0);
    EXPECT_EQ(covariance(1, 1), 0.5);
    // Components that are not measured get mean 0, a huge variance and no covariance with the
    // position, so they have next to no pull on the filter. The expected value is written as a
    // float converted to double, since 1e12 has no exact float representation.
    for (unsigned int i = 4; i <= 11; ++i) {
        EXPECT_EQ(mean(i), 0.0);
        EXPECT_EQ(covariance(i, i), static_cast<double>(1e12f));
        EXPECT_EQ(covariance(1, i), 0.0);
    }
}

TEST(TrackableState, OperationsWithoutAFilterSayWhatIsMissing) {
    TrackableState state(positionAt(1, 2));
    // Each message is compared as a whole, so a change of wording in the state must be repeated
    // here. The lambdas refer to state, which has to outlive the list.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"Cannot predict state of trackable without an estimator", [&] { state.predict(MS); }},
        {"Cannot correct state of trackable without an estimator", [&] { state.correct(MS, positionAt(1, 2)); }},
        {"Cannot get timestamp of the state of a trackable with an uninitialized estimator",
         [&] { state.getTimestamp(); }},
        {"Cannot set timestamp of the state of a trackable with an uninitialized estimator",
         [&] { state.setTimestamp(MS); }},
    };
    for (const auto& [text, call] : cases) {
        try {
            call();
            ADD_FAILURE() << "no error for: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
    // Cloning is allowed without a filter and just copies the components that exist.
    EXPECT_FALSE(state.clone().velocity);
}

}  // namespace
}  // namespace varnello::pellin
