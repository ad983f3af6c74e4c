/*
 * Checks the conversions around VehicleState on one 14-value sample: from a stamped Gaussian to
 * optional parts, on to the flat BFL vector, to a Pose, and to text. The flat vectors and matrices
 * count from 1 and the Eigen parts from 0, so the expected indices shift by one between them.
 */
#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <localization/BFLVehicleState.h>
#include <localization/StampedGaussian.h>
#include <localization/VehicleState.h>

#include "EstimationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

using namespace test;

StampedGaussian sampleState() {
    // Values 1-3 are position, 4-5 velocity, 6-7 acceleration, 8-11 the quaternion with w first,
    // 12-14 angular velocity. The quaternion has length 2 on purpose, to tell a conversion that
    // normalizes from one that does not.
    auto mean = vectorOf({1, 2, 3, 4, 5, 6, 7, 0, 2, 0, 0, 0.1, 0.2, 0.3});
    auto covariance = diagonal(14, 0.5);
    covariance(1, 4) = 0.25;  // across parts: dropped
    covariance(1, 2) = 0.125;
    return StampedGaussian(1000, gaussianOf(mean, covariance));
}

TEST(VehicleState, ConversionsKeepTheValuesAndTheRoundTrip) {
    const auto state = sampleState();
    const VehicleState vehicle = stateToVehicleState(state);
    EXPECT_EQ(vehicle.timestamp, 1000u);
    // Stops the test here if a part is absent, since the lines below dereference the optionals.
    ASSERT_TRUE(vehicle.position && vehicle.velocity && vehicle.acceleration && vehicle.orientation &&
                vehicle.angularVelocity);
    EXPECT_EQ(vehicle.position->covariance(0, 1), 0.125);
    EXPECT_EQ(vehicle.velocity->mean, Eigen::Vector2d(4, 5));
    // The quaternion (0, 2, 0, 0) is kept as it is.
    EXPECT_EQ(vehicle.orientation->mean, Eigen::Vector4d(0, 2, 0, 0));

    const BFLVehicleState vector(vehicle);
    const auto mean = state.distribution.ExpectedValueGet();
    ASSERT_EQ(vector.rows(), 14u);
    for (unsigned int i = 1; i <= 14; ++i) {
        EXPECT_EQ(vector(i), mean(i)) << i;
    }

    const BFLVehicleState empty{VehicleState{}};
    for (unsigned int i = 1; i <= 14; ++i) {
        // Absent parts become zeros, except element 8, the quaternion's w, which gives the
        // identity rotation (1, 0, 0, 0).
        EXPECT_EQ(empty(i), i == 8 ? 1.0 : 0.0) << i;
    }
}

TEST(VehicleState, PoseHasAUnitQuaternion) {
    const Pose pose = stateToPose(sampleState());
    EXPECT_EQ(pose.stamp(), 1000);
    EXPECT_EQ(pose.position(), Eigen::Vector3f(1, 2, 3));
    // Dividing (0, 2, 0, 0) by its length 2 gives x = 1 and w = 0.
    EXPECT_FLOAT_EQ(pose.orientation().x(), 1.0f);
    EXPECT_FLOAT_EQ(pose.orientation().w(), 0.0f);
    EXPECT_FLOAT_EQ(pose.orientation().norm(), 1.0f);
}

TEST(VehicleState, TextFormLabelsEveryValueAndMarksAbsentParts) {
    VehicleState state;
    state.timestamp = 1000;
    state.orientation = Gaussian<double, 4>{Eigen::Vector4d(1, 0, 0, 0), Eigen::Matrix4d::Identity()};
    std::ostringstream out;
    out << state;
    std::string const text = out.str();
    // Labels are right-aligned to 45 columns, counting the colon and blank: "timestamp: " has 11
    // characters, so 34 blanks precede it.
    std::string const timestampLine = std::string(45 - 11, ' ') + "timestamp: 1000\n";
    std::string const wLine = std::string(45 - 31, ' ') + "body to global quaternion (w): 1.00000\n";
    std::string const absentLine = std::string(45 - 21, ' ') + "global position (x): n/a\n";
    EXPECT_EQ(text.substr(0, timestampLine.size()), timestampLine);
    EXPECT_NE(text.find(wLine), std::string::npos) << text;
    EXPECT_NE(text.find(absentLine), std::string::npos) << text;
    // One timestamp line plus 14 value lines; absent parts still print theirs.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
    // The number format set while printing stays on the caller's stream.
    EXPECT_TRUE(out.flags() & std::ios::fixed);
    EXPECT_EQ(out.precision(), 5);
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
