/*
 * Checks the rotation conversions and the pose transforms against matrices built from turns about
 * single axes. Angle vectors hold yaw, pitch and roll in that order, in radians. The extrinsic and
 * intrinsic conventions multiply the same three matrices in opposite order, and conversions are
 * tested both against these products and by going to a quaternion and back. The later tests check
 * that members, free functions and inverses of a pose agree with one another.
 */
#include <core/Pose.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace varnello;

namespace {

constexpr float PI = 3.14159265f;
constexpr float TOLERANCE = 1e-5f;

Eigen::Matrix3f rx(float a) { return Eigen::AngleAxisf(a, Eigen::Vector3f::UnitX()).toRotationMatrix(); }
Eigen::Matrix3f ry(float a) { return Eigen::AngleAxisf(a, Eigen::Vector3f::UnitY()).toRotationMatrix(); }
Eigen::Matrix3f rz(float a) { return Eigen::AngleAxisf(a, Eigen::Vector3f::UnitZ()).toRotationMatrix(); }

// Pitch stays within a quarter turn and yaw and roll within a half turn either way. Outside these
// ranges another triple describes the same rotation, and the round trip would return that one
// instead.
const Eigen::Vector3f ANGLES[] = {
    {0.0f, 0.0f, 0.0f},   {0.3f, 0.0f, 0.0f},   {0.3f, 0.2f, 0.1f},     {-2.5f, 1.2f, 3.0f},
    {3.1f, -1.5f, -3.1f}, {-0.7f, -0.4f, 1.9f}, {1.0f, 1.5607f, -0.5f},
};

void expectNear(const Eigen::Vector3f& actual, const Eigen::Vector3f& expected, float tolerance, const char* what) {
    // isApprox() is relative to the size of the vectors, so against a zero vector even a tiny
    // error fails. The absolute distance covers that case.
    EXPECT_TRUE(actual.isApprox(expected, tolerance) || (actual - expected).norm() < tolerance)
        << what << ": got " << actual.transpose() << ", expected " << expected.transpose();
}

}  // namespace

TEST(PoseAngles, ConversionsMatchTheirMatricesAndRoundTrip) {
    for (const auto& ypr : ANGLES) {
        // The rightmost matrix acts first: here yaw, then pitch, then roll, each about a fixed
        // axis. The reversed product below describes the same sequence about axes that turn along.
        const Eigen::Matrix3f extrinsic = rx(ypr[2]) * ry(ypr[1]) * rz(ypr[0]);
        const Eigen::Matrix3f intrinsic = rz(ypr[0]) * ry(ypr[1]) * rx(ypr[2]);

        EXPECT_TRUE(rotationExtrinsicYPRToQuaternion(ypr).toRotationMatrix().isApprox(extrinsic, TOLERANCE));
        EXPECT_TRUE(rotationIntrinsicYPRToQuaternion(ypr).toRotationMatrix().isApprox(intrinsic, TOLERANCE));
        const Eigen::Matrix4f extrinsicTransform = toTransformFromExtrinsicYPR(Eigen::Vector3f::Zero(), ypr);
        const Eigen::Matrix4f intrinsicTransform = toTransformFromIntrinsicYPR(Eigen::Vector3f::Zero(), ypr);
        EXPECT_TRUE(extrinsicTransform.block(0, 0, 3, 3).isApprox(extrinsic, TOLERANCE));
        EXPECT_TRUE(intrinsicTransform.block(0, 0, 3, 3).isApprox(intrinsic, TOLERANCE));

        // Near a pitch of 90 degrees rounding errors in yaw and roll grow by about 1 / cos(pitch).
        // For 1.5607 that is roughly 100, hence a wider tolerance than for the matrices.
        expectNear(quaternionToRotationExtrinsicYPR(rotationExtrinsicYPRToQuaternion(ypr)), ypr, 2e-4f, "extrinsic");
        expectNear(quaternionToRotationIntrinsicYPR(rotationIntrinsicYPRToQuaternion(ypr)), ypr, 2e-4f, "intrinsic");
    }
}

// With one angle the other two matrices are the identity and their order does not matter. With
// three it does, since rotations about different axes do not commute.
TEST(PoseAngles, ConventionsAgreeOnlyForASingleAngle) {
    const Eigen::Vector3f yawOnly(0.3f, 0.0f, 0.0f);
    EXPECT_TRUE(rotationExtrinsicYPRToQuaternion(yawOnly).coeffs().isApprox(
        rotationIntrinsicYPRToQuaternion(yawOnly).coeffs()));
    const Eigen::Vector3f general(0.3f, 0.2f, 0.1f);
    EXPECT_FALSE(rotationExtrinsicYPRToQuaternion(general).coeffs().isApprox(
        rotationIntrinsicYPRToQuaternion(general).coeffs(), 1e-4f));
}

TEST(PoseAngles, PitchAtNinetyDegreesReportsTheWholeTurnAsRoll) {
    // At this pitch yaw and roll turn about the same axis, so only their sum, 0.4 + 0.3 = 0.7, can
    // be recovered. The conversion then reports yaw as 0 and roll as 0.7.
    const Eigen::Quaternionf q = rotationExtrinsicYPRToQuaternion(Eigen::Vector3f(0.4f, PI / 2.0f, 0.3f));
    const Eigen::Vector3f angles = quaternionToRotationExtrinsicYPR(q);
    EXPECT_FLOAT_EQ(angles[0], 0.0f);
    EXPECT_NEAR(angles[1], PI / 2.0f, 1e-3f);
    EXPECT_NEAR(angles[2], 0.7f, 1e-3f);

    // Just away from the limit the ordinary formulas keep yaw and roll apart.
    const float pitch = std::acos(3e-3f);
    // The cosine of this pitch is 0.003, so the special case must begin closer to 90 degrees than
    // that. Rounding errors grow by about 1 / 0.003 = 333, which explains the tolerance of 2e-2.
    const Eigen::Vector3f near =
        quaternionToRotationExtrinsicYPR(rotationExtrinsicYPRToQuaternion(Eigen::Vector3f(0.4f, pitch, 0.3f)));
    EXPECT_NEAR(near[0], 0.4f, 2e-2f);
    EXPECT_NEAR(near[2], 0.3f, 2e-2f);
}

// q and -q are the same rotation, so the sign is lost on the way through angles: a normalised w of
// -0.92 comes back as +0.92, and the result has to be compared with the negated input.
TEST(PoseAngles, ResultSignFollowsTheMatrixConversion) {
    const Eigen::Quaternionf negative(-0.9f, 0.1f, -0.2f, 0.3f);
    const Eigen::Quaternionf positive =
        rotationExtrinsicYPRToQuaternion(quaternionToRotationExtrinsicYPR(negative.normalized()));
    EXPECT_GT(positive.w(), 0.0f);
    EXPECT_TRUE(positive.coeffs().isApprox(-negative.normalized().coeffs(), 1e-4f));
}

TEST(PoseAngles, ZeroQuaternionHasZeroAngles) {
    const Eigen::Quaternionf zero(0.0f, 0.0f, 0.0f, 0.0f);
    // isZero() is false for NaN, so this also rules out a division by the zero norm showing up in
    // the angles.
    EXPECT_TRUE(quaternionToRotationExtrinsicYPR(zero).isZero());
    EXPECT_TRUE(quaternionToRotationIntrinsicYPR(zero).isZero());
}

TEST(PoseOrientation, ArgumentOrderOfTheFloatForms) {
    Pose pose;
    // This setter takes w first, while getYawFromQuaternion() below takes it last. The compiler
    // cannot catch a mix-up between four floats.
    pose.setOrientation(1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(pose.orientation().isApprox(Eigen::Quaternionf::Identity()));

    const float yaw = 1.2f;
    EXPECT_NEAR(getYawFromQuaternion(0.0f, 0.0f, std::sin(yaw / 2.0f), std::cos(yaw / 2.0f)), yaw, 1e-5f);

    pose.setOrientationFromExtrinsicYPR(0.3f, 0.2f, 0.1f);
    expectNear(pose.toRotationExtrinsicYPR(), Eigen::Vector3f(0.3f, 0.2f, 0.1f), 1e-5f, "extrinsic member");
    pose.setOrientationFromIntrinsicYPR(0.3f, 0.2f, 0.1f);
    expectNear(pose.toRotationIntrinsicYPR(), Eigen::Vector3f(0.3f, 0.2f, 0.1f), 1e-5f, "intrinsic member");
}

TEST(PoseTransform, DefaultPoseAndReset) {
    // Position, orientation (a half turn about x) and stamp all differ from the defaults, so a
    // field that reset() missed would be noticed.
    Pose pose(Eigen::Vector3f(1, 2, 3), Eigen::Quaternionf(0, 1, 0, 0), 42);
    pose.reset();
    EXPECT_TRUE(pose.position().isZero());
    EXPECT_TRUE(pose.orientation().coeffs().isApprox(Eigen::Quaternionf::Identity().coeffs()));
    EXPECT_EQ(pose.stamp(), 0);
}

TEST(PoseTransform, TransformAndInverseCompose) {
    Pose pose;
    pose.setPosition(1.0f, -2.0f, 3.5f);
    pose.setOrientationFromExtrinsicYPR(0.7f, -0.3f, 1.1f);
    // This stamp does not fit into 32 bits, so a narrowing copy on the way to the inverse pose
    // would change it.
    pose.setStamp(123456789012345);

    const Eigen::Vector3f x(0.5f, 4.0f, -1.0f);
    const Eigen::Vector4f mapped = pose.toTransform() * x.homogeneous();
    // The transform rotates first and then translates. homogeneous() appends the 1 that makes the
    // translation column count.
    EXPECT_TRUE(mapped.head<3>().isApprox(pose.orientation() * x + pose.position(), 1e-5f));

    const Pose inverse = pose.toInversePose();
    EXPECT_EQ(inverse.stamp(), pose.stamp());
    EXPECT_TRUE((pose.toTransform() * inverse.toTransform()).isApprox(Eigen::Matrix4f::Identity(), 1e-5f));
    EXPECT_TRUE((pose.toTransform() * pose.toInverseTransform()).isApprox(Eigen::Matrix4f::Identity(), 1e-5f));
    EXPECT_TRUE(poseToAffine3f(pose).matrix().isApprox(poseToTransform(pose)));
    EXPECT_TRUE(poseToInverseTransform(pose).isApprox(pose.toInverseTransform()));

    const Eigen::Vector3f ypr(0.7f, -0.3f, 1.1f);
    const Eigen::Vector3f p(1.0f, -2.0f, 3.5f);
    EXPECT_TRUE((toTransformFromExtrinsicYPR(p, ypr) * toInverseTransformFromExtrinsicYPR(p, ypr))
                    .isApprox(Eigen::Matrix4f::Identity(), 1e-5f));
    EXPECT_TRUE((toTransformFromIntrinsicYPR(p, ypr) * toInverseTransformFromIntrinsicYPR(p, ypr))
                    .isApprox(Eigen::Matrix4f::Identity(), 1e-5f));
}

TEST(PoseTransform, AffineConstructorKeepsAnUnnormalisedBlock) {
    Eigen::Affine3f scaled = Eigen::Affine3f::Identity();
    scaled.linear() *= 4.0f;
    scaled.translation() = Eigen::Vector3f(1, 2, 3);
    const Pose pose(scaled, 7);
    // The block is 4 times the identity with trace 12, so Eigen's conversion gives w = sqrt(12 +
    // 1) / 2 = 1.80 and zeros elsewhere. A normalising constructor would give 1.
    EXPECT_GT(pose.orientation().norm(), 1.5f);
    EXPECT_TRUE(pose.position().isApprox(Eigen::Vector3f(1, 2, 3)));
    EXPECT_EQ(pose.stamp(), 7);
}
