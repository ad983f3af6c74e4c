/*
 * Tests the blob models, whose state is a position followed by a velocity, alone and inside the
 * estimator. The system model moves the position by velocity times step, and the measurement model
 * returns just the position. The estimator test feeds one measurement through prediction and
 * correction and compares the result with gains worked out by hand.
 */
#include <vector>

#include <gtest/gtest.h>

#include <localization/BlobModels.h>
#include <localization/StateEstimator.h>

#include "EstimationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

using namespace test;

TEST(BlobModels, ConstantVelocityStepAndPositionMeasurement) {
    BlobSystemModelPDF system(gaussianOf(zeros(6), diagonal(6, 0.0)));
    // The step is in nanoseconds: 100000000 is 0.1 s, so a velocity of (1, 2, 3) adds (0.1, 0.2,
    // 0.3).
    const auto next = evaluate(system, vectorOf({0, 0, 0, 1, 2, 3}), 100000000);
    const std::vector<double> expected = {0.1, 0.2, 0.3, 1, 2, 3};
    for (unsigned int i = 0; i < 6; ++i) {
        EXPECT_NEAR(next(i + 1), expected[i], 1e-12);
    }
    BlobMeasurementModelPDF measurement;
    measurement.ConditionalArgumentSet(0, vectorOf({4, 5, 6, 1, 2, 3}));
    const auto z = measurement.ExpectedValueGet();
    ASSERT_EQ(z.rows(), 3u);
    EXPECT_EQ(z(1), 4.0);
    EXPECT_EQ(z(2), 5.0);
    EXPECT_EQ(z(3), 6.0);
}

// Prior N(0, I), no process noise, one position measurement z = (1, 2, 3)
// with R = I. At the estimate's own time: K = 1/2 on the position. 100 ms
// later: the prediction gives P_pp = 1.01, P_pv = 0.1, P_vv = 1, so
// S = 2.01, K_p = 1.01/2.01 and K_v = 0.1/2.01.
TEST(BlobModels, PriorWithUnitCovarianceCorrectedOnce) {
    struct Case {
        Nanoseconds delay;
        double gainPosition, gainVelocity;
        double covPosition, covCross, covVelocity;
    };
    // With R = 1 the corrected position variance equals the gain: 1.01 * (1 - 1.01 / 2.01) = 1.01
    // / 2.01. The cross term is 0.1 * (1 - 1.01 / 2.01) = 0.1 / 2.01, and the velocity variance
    // drops by 0.1² / 2.01 to about 0.995.
    const std::vector<Case> cases = {
        {0, 0.5, 0.0, 0.5, 0.0, 1.0},
        {100000000, 1.01 / 2.01, 0.1 / 2.01, 1.01 / 2.01, 0.1 / 2.01, 1.0 - 0.01 / 2.01},
    };
    const Nanoseconds start = 1000000000;
    const double z[3] = {1, 2, 3};
    for (const auto& c : cases) {
        StateEstimator estimator(gaussianOf(zeros(6), diagonal(6, 1.0)),
                                 std::make_unique<BlobSystemModelPDF>(gaussianOf(zeros(6), diagonal(6, 0.0))),
                                 std::make_unique<BlobMeasurementModelPDF>());
        // This gives the prior its time. The difference to the measurement's stamp is the
        // prediction step, so the first case corrects without moving the state.
        estimator.setTimestampNanoseconds(start);
        estimator.correct(StampedGaussian(start + c.delay, gaussianOf(vectorOf({1, 2, 3}), diagonal(3, 1.0))));

        const StampedGaussian state = estimator.getState();
        EXPECT_EQ(state.timestamp, start + c.delay);
        const auto mean = state.distribution.ExpectedValueGet();
        const auto cov = state.distribution.CovarianceGet();
        for (unsigned int i = 1; i <= 3; ++i) {
            // The prior mean is zero, so the innovation is z itself and the corrected mean is
            // simply gain times z.
            EXPECT_NEAR(mean(i), c.gainPosition * z[i - 1], 1e-6);
            EXPECT_NEAR(mean(i + 3), c.gainVelocity * z[i - 1], 1e-6);
            EXPECT_NEAR(cov(i, i), c.covPosition, 1e-6);
            EXPECT_NEAR(cov(i, i + 3), c.covCross, 1e-6);
            EXPECT_NEAR(cov(i + 3, i + 3), c.covVelocity, 1e-6);
            for (unsigned int j = 1; j <= 3; ++j) {
                if (j != i) {
                    // The three axes are independent in the prior, the motion and the noise, so no
                    // correlation between them may appear.
                    EXPECT_NEAR(cov(i, j), 0.0, 1e-12);
                }
            }
        }
        // Innovation covariance from the current covariance: H P Hᵀ + R.
        const auto S = estimator.getInnovationCovariance();
        ASSERT_EQ(S.rows(), 3u);
        for (unsigned int i = 1; i <= 3; ++i) {
            // The corrected covariance is used: without delay this is 0.5 + 1 = 1.5, whereas the
            // prior would have given 2.
            EXPECT_NEAR(S(i, i), c.covPosition + 1.0, 1e-6);
        }
        EXPECT_NEAR(S(1, 2), 0.0, 1e-12);
    }
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
