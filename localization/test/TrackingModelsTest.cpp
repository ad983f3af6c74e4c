/*
 * Checks the motion models behind the tracking filters by running single prediction steps and
 * comparing them with values worked out by hand. The mobile variants also take a platform input of
 * speed and yaw rate, and are checked by following a world-fixed point from a turning platform.
 * Further tests compare the Jacobians with numerical differences and pin down which arguments the
 * models refuse. The tracking states have 11 elements, read with one-based indices: position 1 to
 * 3, velocity 4 to 6, acceleration 7 to 9, heading 10 and turn rate 11.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <localization/AutomotiveModels.h>
#include <localization/BFLVehicleState.h>
#include <localization/BlobModels.h>
#include <localization/tracking/ConstAccelModels.h>
#include <localization/tracking/UnicycleModels.h>

#include "EstimationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

using namespace test;
using namespace tracking;

constexpr Nanoseconds TWENTY_MS = 20000000;
const double PI = std::acos(-1.0);

// Zero mean and zero covariance, so the noise adds no offset to a predicted state. The size must
// match the state of the model: 11 for the tracking models, 6 for the blob and 14 for the
// automotive one.
BFL::Gaussian noise(unsigned int size) { return gaussianOf(zeros(size), diagonal(size, 0.0)); }

/// Platform input: forward speed V and yaw rate Omega.
MatrixWrapper::ColumnVector platform(double V, double Omega) {
    VehicleState state;
    state.velocity = Gaussian<double, 2>{Eigen::Vector2d(V, 0.0), Eigen::Matrix2d::Zero()};
    state.angularVelocity = Gaussian<double, 3>{Eigen::Vector3d(0.0, 0.0, Omega), Eigen::Matrix3d::Zero()};
    return BFLVehicleState(state);
}

void expectVector(const MatrixWrapper::ColumnVector& actual, const std::vector<double>& expected, double tolerance) {
    // The sizes are compared first, and a mismatch returns here, so the loop cannot index past the
    // end. The vector counts from 1 while the expected values count from 0.
    ASSERT_EQ(actual.rows(), expected.size());
    for (unsigned int i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual(i + 1), expected[i], tolerance) << "element " << i + 1;
    }
}

TEST(ConstAccelModels, StepMovesWithVelocityAndAccelerationButNotTheHeading) {
    ConstAccelSystemModelPDF model(noise(11));
    const auto next = evaluate(model, vectorOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5, 0.3}), TWENTY_MS);
    // With dt = 0.02 the first position becomes 1 + 4 * 0.02 = 1.08 and the first velocity 4 + 7 *
    // 0.02 = 4.14. The position gets no half-acceleration term: 0.5 * 7 * 0.02 * 0.02 = 0.0014
    // would break the tolerance. The heading stays 0.5 despite a rate of 0.3.
    expectVector(next, {1.08, 2.1, 3.12, 4.14, 5.16, 6.18, 7, 8, 9, 0.5, 0.3}, 1e-12);
}

TEST(ConstAccelModels, MobileFormWithStillPlatformOnlyAddsTheHeadingTurn) {
    ConstAccelSystemModelPDF plain(noise(11));
    ConstAccelSystemModelMobilePDF mobile(noise(11));
    const auto state = vectorOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5, 0.3});
    const auto input = platform(0.0, 0.0);
    auto expected = evaluate(plain, state, TWENTY_MS);
    // The plain model leaves the heading alone, while the mobile one adds rate times dt, here
    // 0.006. With a still platform the other ten elements have to agree.
    expected(10) += 0.3 * 0.02;
    const auto actual = evaluate(mobile, state, TWENTY_MS, &input);
    for (unsigned int i = 1; i <= 11; ++i) {
        EXPECT_NEAR(actual(i), expected(i), 1e-12) << i;
    }
}

TEST(ConstAccelModels, MobileFormRemovesThePlatformMotion) {
    struct Case {
        double x, y, V, Omega;
        double expectedX, expectedY;
    };
    const double dt = 0.02;
    // Forward motion: the object comes closer. Turning left: an object ahead
    // on the left drifts to the right, x grows by Omega*y*dt, then y shrinks.
    const std::vector<Case> cases = {
        {10, 0, 5, 0, 10 - 5 * dt, 0},
        {0, 10, 0, 0.1, 1 * dt, 10 - 0.1 * (1 * dt) * dt},
    };
    ConstAccelSystemModelMobilePDF model(noise(11));
    for (const auto& c : cases) {
        const auto input = platform(c.V, c.Omega);
        // In the second case x becomes 0.1 * 10 * 0.02 = 0.02, and y is then computed from that
        // new x: 10 - 0.1 * 0.02 * 0.02 = 9.99996. Using the old x of 0 would leave y at 10.
        const auto next = evaluate(model, vectorOf({c.x, c.y, 0, 0, 0, 0, 0, 0, 0, 0, 0}), TWENTY_MS, &input);
        EXPECT_NEAR(next(1), c.expectedX, 1e-12);
        EXPECT_NEAR(next(2), c.expectedY, 1e-12);
        // The object has no turn rate of its own, so its relative heading changes by the
        // platform's turn alone, -0.1 * 0.02 = -0.002 in the second case.
        EXPECT_NEAR(next(10), -c.Omega * dt, 1e-12);
    }
}

// A point at rest in the world, followed from a platform that drives a curve:
// moved back into the world with the platform's pose, it must stay put, and
// its relative heading must turn against the platform.
TEST(MobileModels, WorldStaticPointStaysStaticSeenFromTurningPlatform) {
    const std::vector<std::pair<std::string, std::function<std::unique_ptr<SystemModelPDF>()>>> models = {
        {"ConstAccelSystemModelMobilePDF", [] { return std::make_unique<ConstAccelSystemModelMobilePDF>(noise(11)); }},
        {"UnicycleSystemModelMobilePDF", [] { return std::make_unique<UnicycleSystemModelMobilePDF>(noise(11)); }},
    };
    const double V = 3.0;
    const double Omega = 0.4;
    const double dt = 0.01;
    Eigen::Vector2d const worldPoint(10.0, 5.0);
    const double worldHeading = 0.7;
    for (const auto& [name, make] : models) {
        auto model = make();
        const auto input = platform(V, Omega);
        Eigen::Vector2d platformPosition(0.0, 0.0);
        double platformHeading = 0.0;
        // The platform starts at the origin with heading 0, so the world coordinates serve
        // directly as the first relative state.
        auto state = vectorOf({worldPoint.x(), worldPoint.y(), 0, 0, 0, 0, 0, 0, 0, worldHeading, 0});
        for (int step = 0; step < 200; ++step) {
            // The step of 10000000 ns has to equal dt = 0.01 s, or the model and the reference arc
            // drift apart. Over 200 steps the platform turns by 0.4 * 2 = 0.8 rad.
            state = evaluate(*model, state, 10000000, &input);
            // Exact arc of the platform over the step.
            const double nextHeading = platformHeading + Omega * dt;
            // The arc has a radius of 3 / 0.4 = 7.5. It needs the heading from before the step, so
            // the heading is replaced only afterwards.
            platformPosition += V / Omega *
                                Eigen::Vector2d(std::sin(nextHeading) - std::sin(platformHeading),
                                                std::cos(platformHeading) - std::cos(nextHeading));
            platformHeading = nextHeading;
        }
        Eigen::Rotation2Dd const toWorld(platformHeading);
        Eigen::Vector2d const seen = platformPosition + toWorld * Eigen::Vector2d(state(1), state(2));
        // The models step in small increments while the reference arc is exact, so the position is
        // allowed 0.1 of error. The heading only sums up turn rates and must agree to 1e-9.
        EXPECT_NEAR(seen.x(), worldPoint.x(), 0.1) << name;
        EXPECT_NEAR(seen.y(), worldPoint.y(), 0.1) << name;
        EXPECT_NEAR(std::remainder(state(10) + platformHeading - worldHeading, 2 * PI), 0.0, 1e-9) << name;
    }
}

TEST(UnicycleModels, HeadingWrapsIntoHalfOpenRange) {
    struct Case {
        double heading, rate, expected;
    };
    // The range includes -PI and excludes PI. In the first case PI - 0.01 + 1.0 * 0.02 passes PI
    // by 0.01 and comes out as -PI + 0.01; a heading of exactly PI folds to -PI even without
    // turning.
    const std::vector<Case> cases = {
        {PI - 0.01, 1.0, -PI + 0.01},
        {PI, 0.0, -PI},
        {-PI + 0.01, -1.0, PI - 0.01},
        {0.5, 1.0, 0.52},
    };
    UnicycleSystemModelPDF model(noise(11));
    for (const auto& c : cases) {
        const auto next = evaluate(model, vectorOf({0, 0, 0, 1, 0, 0, 0, 0, 0, c.heading, c.rate}), TWENTY_MS);
        EXPECT_NEAR(next(10), c.expected, 1e-12) << c.heading;
        EXPECT_GE(next(10), -PI);
        EXPECT_LT(next(10), PI);
    }
}

TEST(UnicycleModels, StandingObjectTurnsOnlyTheRegularisedSpeed) {
    UnicycleSystemModelPDF model(noise(11));
    const double heading = 0.3;
    const double rate = 2.0;
    const auto next = evaluate(model, vectorOf({1, 2, 3, 0, 0, 0, 0.5, 0.5, 0, heading, rate}), TWENTY_MS);
    EXPECT_NEAR(next(4), -std::sin(heading) * rate * 1e-6 * 0.02, 1e-15);
    EXPECT_NEAR(next(5), std::cos(heading) * rate * 1e-6 * 0.02, 1e-15);
    // Elements 4 and 5 are compared with themselves because the tighter checks above already cover
    // them.
    expectVector(next, {1, 2, 3, next(4), next(5), 0, 0.5, 0.5, 0, heading + rate * 0.02, rate}, 1e-12);
}

TEST(UnicycleModels, MobileFormMovesAlongTheHeadingAndTurnsTheAcceleration) {
    UnicycleSystemModelMobilePDF model(noise(11));
    const auto input = platform(0.0, 0.0);
    const double heading = PI / 2;
    // Speed 5 along +x, heading +y: the position follows the heading.
    const auto next = evaluate(model, vectorOf({0, 0, 0, 5, 0, 0, 1, 0, 0, heading, 1}), TWENTY_MS, &input);
    EXPECT_NEAR(next(1), 0.0, 1e-12);
    EXPECT_NEAR(next(2), 5 * 0.02, 1e-12);
    // The acceleration (1, 0) stands across the heading +y, and the turn rate of 1 reduces it to 1
    // - 0.02 = 0.98.
    EXPECT_NEAR(next(7), 1 - 1 * 1 * 0.02, 1e-9);
    EXPECT_NEAR(next(8), 0.0, 1e-12);
}

TEST(TrackingModels, JacobiansMatchCentralDifferences) {
    struct Case {
        std::string name;
        std::unique_ptr<SystemModelPDF> model;
        bool mobile;
        double tolerance;
    };
    std::vector<Case> cases;
    cases.push_back({"ConstAccel", std::make_unique<ConstAccelSystemModelPDF>(noise(11)), false, 1e-7});
    // First-order Jacobian: it omits the second-order terms (Omega dt^2 = 4e-5
    // here) of the coupling of the updated x into y.
    cases.push_back({"ConstAccelMobile", std::make_unique<ConstAccelSystemModelMobilePDF>(noise(11)), true, 1e-4});
    cases.push_back({"Unicycle", std::make_unique<UnicycleSystemModelPDF>(noise(11)), false, 1e-7});
    cases.push_back({"UnicycleMobile", std::make_unique<UnicycleSystemModelMobilePDF>(noise(11)), true, 1e-7});
    const auto input = platform(2.0, 0.1);
    // Both states move, and their headings of 0.8 and -2.5 stay clear of the wrap at PI after a 20
    // ms step, so the numerical differences do not straddle the jump.
    const std::vector<MatrixWrapper::ColumnVector> states = {
        vectorOf({1, -2, 0.5, 3, -1, 0.2, 0.4, -0.3, 0.1, 0.8, 0.25}),
        vectorOf({-4, 7, 0, -0.5, 2.5, 0, -1, 2, 0, -2.5, -0.6}),
    };
    for (auto& c : cases) {
        // jacobianError takes no time step, so it has to be set on the model beforehand.
        c.model->timeStep = TWENTY_MS;
        for (const auto& state : states) {
            EXPECT_LT(jacobianError(*c.model, state, c.mobile ? &input : nullptr), c.tolerance) << c.name;
        }
    }
}

TEST(Models, JacobianOnlyForTheStateAndEachModelSaysWhich) {
    // The names must match the class names exactly, since the expected error text is built from
    // them.
    std::vector<std::pair<std::string, std::unique_ptr<BFL::AnalyticConditionalGaussianAdditiveNoise>>> models;
    models.emplace_back("ConstAccelSystemModelPDF", std::make_unique<ConstAccelSystemModelPDF>(noise(11)));
    models.emplace_back("ConstAccelSystemModelMobilePDF", std::make_unique<ConstAccelSystemModelMobilePDF>(noise(11)));
    models.emplace_back("UnicycleSystemModelPDF", std::make_unique<UnicycleSystemModelPDF>(noise(11)));
    models.emplace_back("UnicycleSystemModelMobilePDF", std::make_unique<UnicycleSystemModelMobilePDF>(noise(11)));
    models.emplace_back("ConstAccelMeasurementModelPDF", std::make_unique<ConstAccelMeasurementModelPDF>());
    models.emplace_back("UnicycleMeasurementModelPDF", std::make_unique<UnicycleMeasurementModelPDF>());
    models.emplace_back("BlobSystemModelPDF", std::make_unique<BlobSystemModelPDF>(noise(6)));
    models.emplace_back("BlobMeasurementModelPDF", std::make_unique<BlobMeasurementModelPDF>());
    models.emplace_back("AutomotiveSystemModelPDF", std::make_unique<AutomotiveSystemModelPDF>(noise(14)));
    models.emplace_back("AutomotiveMeasurementModelPDF", std::make_unique<AutomotiveMeasurementModelPDF>());
    for (const auto& [name, model] : models) {
        try {
            // Argument 0 is the state; argument 1 would be the platform input, and even the mobile
            // models give no derivative for it.
            model->dfGet(1);
            ADD_FAILURE() << name << " gave a Jacobian for argument 1";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Jacobian of " + name + " only defined with respect to the state vector.");
        }
    }
}

TEST(Models, WrongSizedArgumentsAreRefusedNotReadOutOfBounds) {
    ConstAccelSystemModelMobilePDF mobile(noise(11));
    const auto state = vectorOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    MatrixWrapper::ColumnVector const empty;
    // The mobile model gets an empty platform input here, and the unicycle model below a state of
    // 3 elements instead of 11; both must throw before indexing.
    EXPECT_THROW(evaluate(mobile, state, TWENTY_MS, &empty), std::invalid_argument);
    UnicycleSystemModelPDF unicycle(noise(11));
    EXPECT_THROW(evaluate(unicycle, vectorOf({1, 2, 3}), TWENTY_MS), std::invalid_argument);
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
