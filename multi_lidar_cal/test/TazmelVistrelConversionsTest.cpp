/*
 * Tests the conversion between two coordinate conventions that differ by an exchange of x and y.
 * Such an exchange mirrors space, so rotations change sense as well as axis. The six-value form
 * takes its angles in degrees, the record form in radians.
 */
#include <multi_lidar_cal/TazmelVistrelConversions.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace varnello::calibration::TazmelVistrelConversions {
namespace {

TEST(TazmelVistrelConversionsTest, SixValueCases) {
    struct Case {
        const char* name;
        double x, y, z, roll, pitch, yaw;
        Eigen::Vector3f position;
        Eigen::Vector4f wxyz;
    };
    const float h = 0.707107f;
    // Cosine and sine of 45 degrees, the half angle of a 90 degree turn. In the general case, yaw,
    // pitch and roll alone give about (0.9516, 0.0381, 0.1893, 0.2393); the expected value
    // exchanges x and y and negates the vector part.
    const std::vector<Case> cases = {
        {"identity", 0, 0, 0, 0, 0, 0, {0, 0, 0}, {1, 0, 0, 0}},
        {"yaw +90 becomes -90 about z", 1, 2, 3, 0, 0, 90, {2, 1, 3}, {h, 0, 0, -h}},
        {"roll becomes the opposite about y", 0, 0, 0, 90, 0, 0, {0, 0, 0}, {h, 0, -h, 0}},
        {"pitch becomes the opposite about x", 0, 0, 0, 0, 90, 0, {0, 0, 0}, {h, -h, 0, 0}},
        {"yaw 180 takes the second branch", 0, 0, 0, 0, 0, 180, {0, 0, 0}, {0, 0, 0, 1}},
        {"roll 180 takes the second branch", 0, 0, 0, 180, 0, 0, {0, 0, 0}, {0, 0, 1, 0}},
        {"general", 5, -1, 2, 10, 20, 30, {-1, 5, 2}, {0.951549f, -0.189308f, -0.038135f, -0.239298f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VistrelTransform t = convertTazmelToVistrel(c.x, c.y, c.z, c.roll, c.pitch, c.yaw);
        // isApprox is relative, so against a zero vector only an exact zero passes; isZero allows
        // for rounding.
        EXPECT_TRUE(t.position.isApprox(c.position) || (c.position.isZero() && t.position.isZero()));
        const Eigen::Vector4f got(t.orientation.w(), t.orientation.x(), t.orientation.y(), t.orientation.z());
        // The trace method fixes the sign; the cases give the one it yields (up to rounding near 0).
        EXPECT_LT((got - c.wxyz).cwiseAbs().maxCoeff(), 1e-5f) << got.transpose();
        EXPECT_NEAR(t.orientation.norm(), 1.0f, 1e-6f);
    }
}

TEST(TazmelVistrelConversionsTest, RecordFormMatchesExchangedRotation) {
    TazmelTransform t;
    t.yawPitchRoll = Eigen::Vector3f(0.3f, -0.2f, 0.1f);
    t.position = Eigen::Vector3f(1, 2, 3);
    const VistrelTransform v = convertTazmelToVistrel(t);
    Eigen::Matrix3f exchange;
    // This matrix is its own inverse, so exchange * r * exchange expresses r in the other axes.
    exchange << 0, 1, 0, 1, 0, 0, 0, 0, 1;
    const Eigen::Matrix3f r =
        (Eigen::AngleAxisf(0.3f, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(-0.2f, Eigen::Vector3f::UnitY()) *
         Eigen::AngleAxisf(0.1f, Eigen::Vector3f::UnitX()))
            .toRotationMatrix();
    // Comparing matrices makes the quaternion's sign irrelevant.
    EXPECT_TRUE(v.orientation.toRotationMatrix().isApprox(exchange * r * exchange, 1e-5f));
    EXPECT_TRUE(v.position.isApprox(Eigen::Vector3f(2, 1, 3)));
}

TEST(TazmelVistrelConversionsTest, VectorExchangeRoundTrips) {
    const Eigen::Vector3f v(1, 2, 3);
    EXPECT_EQ(convertVistrelVectorToTazmel(v), Eigen::Vector3f(2, 1, 3));
    // Exchanging twice restores the vector, so the same function serves both directions.
    EXPECT_EQ(convertVistrelVectorToTazmel(convertVistrelVectorToTazmel(v)), v);
}

}  // namespace
}  // namespace varnello::calibration::TazmelVistrelConversions
