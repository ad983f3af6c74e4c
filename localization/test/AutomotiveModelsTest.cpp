/*
 * Checks the automotive process and measurement models at two levels. The free functions work on
 * plain zero-based arrays and are compared with numeric derivatives; the PDF classes wrap them for
 * the filter library, with one-based vectors and a quaternion that is normalised before the mean
 * is computed. The state has 14 elements with the quaternion w, x, y, z at 7 to 10, and the
 * measurement has 17 with the quaternion at 4 to 7. A PDF model must receive its state through
 * ConditionalArgumentSet before it is evaluated.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <localization/AutomotiveModelFunctions.h>
#include <localization/AutomotiveModels.h>

#include "EstimationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

using namespace test;
using State = std::array<double, 14>;

constexpr Nanoseconds TWENTY_MS = 20000000;

// The library's vectors count from one, so array element i lands at i + 1.
MatrixWrapper::ColumnVector toVector(const State& s) {
    MatrixWrapper::ColumnVector v(14);
    for (unsigned int i = 0; i < 14; ++i) {
        v(i + 1) = s[i];
    }
    return v;
}

// Calls the raw function, with dt in seconds and the quaternion taken exactly as given. The output
// array must hold 14 values.
std::array<double, 14> process(const State& s, double dt) {
    std::array<double, 14> out{};
    automotiveProcessModel(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], dt,
                           out.data());
    return out;
}

std::array<double, 17> measure(const State& s) {
    std::array<double, 17> out{};
    automotiveMeasurementModel(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13],
                               out.data());
    return out;
}

/// Largest difference between an analytic Jacobian and central differences of f.
template <std::size_t M, typename F>
double finiteDifferenceError(const State& s, const std::vector<double>& analytic, F f) {
    double worst = 0.0;
    // The error of a central difference shrinks with the square of h, while rounding grows as h
    // gets smaller. At 1e-6 both stay well below the 1e-7 the test allows for states of this size.
    const double h = 1e-6;
    for (std::size_t j = 0; j < 14; ++j) {
        // Both copies start from s again, so exactly one element differs from the original state.
        State plus = s;
        State minus = s;
        plus[j] += h;
        minus[j] -= h;
        const std::array<double, M> high = f(plus);
        const std::array<double, M> low = f(minus);
        for (std::size_t i = 0; i < M; ++i) {
            // The analytic matrix is stored row by row with 14 columns, so output i and state
            // element j meet at i * 14 + j.
            worst = std::max(worst, std::abs((high[i] - low[i]) / (2 * h) - analytic[i * 14 + j]));
        }
    }
    return worst;
}

TEST(AutomotiveModels, JacobiansMatchCentralDifferences) {
    const double dt = 0.05;
    const std::vector<State> states = {
        // A general state with a quaternion that is not of unit length.
        {1, 2, 3, 4.5, -0.3, 0.7, -0.2, 0.9, 0.1, -0.2, 0.3, 0.05, -0.1, 0.4},
        {-7, 0.5, 1, 12, 0.1, -1.5, 0.3, 0.2, -0.6, 0.4, 0.65, -0.3, 0.2, -0.8},
        // Identity orientation, standing still.
        {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& s : states) {
        std::vector<double> processJacobian(14 * 14, 0.0);
        // The position and element 4 are not passed, so this Jacobian cannot depend on them.
        automotiveProcessModelJacobian(s[3], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], dt,
                                       processJacobian.data());
        // The raw functions are compared rather than the PDF classes. Those normalise the
        // quaternion for the mean but not for the Jacobian, so the two would disagree for the
        // first state.
        EXPECT_LT(finiteDifferenceError<14>(s, processJacobian, [dt](const State& x) { return process(x, dt); }), 1e-7);

        std::vector<double> measurementJacobian(17 * 14, 0.0);
        automotiveMeasurementModelJacobian(s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], measurementJacobian.data());
        EXPECT_LT(finiteDifferenceError<17>(s, measurementJacobian, measure), 1e-7);
    }
}

TEST(AutomotiveModels, StraightDriveAndSpecificForceAtRest) {
    // Zero noise mean and covariance leave the pure model prediction.
    AutomotiveSystemModelPDF system(gaussianOf(zeros(14), diagonal(14, 0.0)));
    const State s = {1, 2, 3, 10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    const auto next = evaluate(system, toVector(s), TWENTY_MS);
    for (unsigned int i = 0; i < 14; ++i) {
        // Only x moves: 1 + 10 * 0.02 = 1.2. The other elements must come back unchanged.
        EXPECT_NEAR(next(i + 1), i == 0 ? 1 + 10 * 0.02 : s[i], 1e-12) << i;
    }
    // At rest, an accelerometer still senses the support against gravity, so elements 14 to 16
    // read (0, 0, 9.81) and not zero.
    const auto z = measure({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_NEAR(z[14], 0.0, 1e-12);
    EXPECT_NEAR(z[15], 0.0, 1e-12);
    EXPECT_NEAR(z[16], 9.81, 1e-12);
}

TEST(AutomotiveModels, QuaternionIsNormalisedBeforeEvaluationButNotForJacobians) {
    const State unit = {1, 2, 3, 4, 0.5, 0.3, 0.1, 0.5, 0.5, 0.5, 0.5, 0.1, 0.2, 0.3};
    State doubled = unit;
    // The quaternion of four halves has norm 1, so doubling gives norm 2 with the same rotation.
    for (int i = 7; i < 11; ++i) {
        doubled[i] *= 2;
    }
    AutomotiveSystemModelPDF system(gaussianOf(zeros(14), diagonal(14, 0.0)));
    AutomotiveMeasurementModelPDF measurement;
    const auto a = evaluate(system, toVector(unit), TWENTY_MS);
    const auto b = evaluate(system, toVector(doubled), TWENTY_MS);
    measurement.ConditionalArgumentSet(0, toVector(unit));
    const auto za = measurement.ExpectedValueGet();
    const auto Ha = measurement.dfGet(0);
    measurement.ConditionalArgumentSet(0, toVector(doubled));
    const auto zb = measurement.ExpectedValueGet();
    const auto Hb = measurement.dfGet(0);
    for (unsigned int i = 1; i <= 14; ++i) {
        EXPECT_NEAR(a(i), b(i), 1e-12) << i;
    }
    for (unsigned int i = 1; i <= 17; ++i) {
        EXPECT_NEAR(za(i), zb(i), 1e-12) << i;
    }
    // Row 12 is the first ENU velocity element and column 8 the quaternion's w. The entry changes
    // with the quaternion's length, which shows that dfGet works on the state as it was set.
    EXPECT_GT(std::abs(Ha(12, 8) - Hb(12, 8)), 1e-3);
}

// With the body x axis pointing straight up the forward speed has no
// horizontal direction: the model stays finite and moves the position by the
// rotated acceleration only.
TEST(AutomotiveModels, VerticalBodyAxisStaysFinite) {
    const double half = std::sqrt(0.5);
    // The quaternion (0.707, 0, -0.707, 0) is a turn of -90 degrees about y, which takes body x to
    // (0, 0, 1). Element 5, the acceleration along body x, therefore points up.
    const State s = {0, 0, 0, 5, 0, 1, 0, half, 0, -half, 0, 0.1, 0.2, 0.3};
    const auto next = process(s, 0.02);
    std::vector<double> jacobian(14 * 14, 0.0);
    automotiveProcessModelJacobian(s[3], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], 0.02,
                                   jacobian.data());
    for (double value : next) {
        EXPECT_TRUE(std::isfinite(value));
    }
    for (double value : jacobian) {
        EXPECT_TRUE(std::isfinite(value));
    }
    EXPECT_NEAR(next[0], 0.0, 1e-9);
    EXPECT_NEAR(next[1], 0.0, 1e-9);
    // 0.5 * 0.02² * 1 = 0.0002. If the speed of 5 were applied along the vertical, the step would
    // be larger by 5 * 0.02 = 0.1.
    EXPECT_NEAR(next[2], 0.5 * 0.02 * 0.02 * 1.0, 1e-9);
}

TEST(AutomotiveModels, SanitizeBringsTheQuaternionIntoTheStateHemisphere) {
    AutomotiveMeasurementModelPDF model;
    const State s = {0, 0, 0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 0, 0, 0};
    // The state set here is the reference for the sign, so it has to be in place before
    // sanitizeMeasurement is called.
    model.ConditionalArgumentSet(0, toVector(s));
    // q and -q describe the same rotation, but their difference would look like a large
    // innovation. The negative one must be flipped to match the state and the positive one left
    // alone.
    for (double sign : {-1.0, 1.0}) {
        auto z = getZeroMeasurement();
        for (unsigned int i = 5; i <= 8; ++i) {
            z(i) = sign * 0.5;
        }
        model.sanitizeMeasurement(z);
        for (unsigned int i = 5; i <= 8; ++i) {
            EXPECT_EQ(z(i), 0.5) << sign;
        }
    }
}

TEST(AutomotiveModels, UtilityVectors) {
    const auto zero = getZeroMeasurement();
    const auto infinite = getInfiniteCovariance();
    ASSERT_EQ(zero.rows(), 17u);
    ASSERT_EQ(infinite.rows(), 17u);
    for (unsigned int i = 1; i <= 17; ++i) {
        // The one non-zero element is the quaternion's w, because an all-zero quaternion would not
        // be a rotation.
        EXPECT_EQ(zero(i), i == 5 ? 1.0 : 0.0);
        for (unsigned int j = 1; j <= 17; ++j) {
            EXPECT_EQ(infinite(i, j), i == j ? 1e12 : 0.0);
        }
    }

    struct Case {
        double norm;
        bool throws;
    };
    // The limit itself is accepted: 0.001 is normalised and 0.0009 is refused. With only w set,
    // the norm equals that single element.
    for (const auto& c : std::vector<Case>{{0.0009, true}, {0.001, false}, {2.0, false}}) {
        auto v = toVector({0, 0, 0, 0, 0, 0, 0, c.norm, 0, 0, 0, 0, 0, 0});
        if (c.throws) {
            try {
                normalizeQuaternionPart(v);
                // Reached only when no exception was thrown; without it, a missing error would go
                // unnoticed.
                ADD_FAILURE() << "no error for norm " << c.norm;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Quaternions representing rotations should always have a non-zero norm. Cannot normalize "
                          "quaternion whose norm is nearly zero.");
            }
            // After the error the vector still holds its old value, so nothing was divided before
            // the check.
            EXPECT_EQ(v(8), c.norm);
        } else {
            normalizeQuaternionPart(v);
            EXPECT_NEAR(v(8), 1.0, 1e-12);
        }
    }
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
