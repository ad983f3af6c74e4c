/*
 * Checks RegisterScans on a synthetic room corner with a known motion. The target is the corner
 * and the source is the same corner moved by the inverse motion, so a correct source-to-target
 * transform equals the motion itself. registrationError sets up and runs that scene, and its
 * translation and angle errors are compared with small bounds. Further tests cover refused input,
 * held degrees of freedom, the warp on its own, and how normals carried by the scan are used.
 */
#include <multi_lidar_cal/RegisterScans.h>
#include <multi_lidar_cal/WarpPointCustom.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RegistrationScenes.h"

namespace varnello::calibration::test {
namespace {

// Registers the corner moved back by the known motion onto the corner; returns the error.
template <typename PointT>
std::pair<float, float> registrationError(const IcpParameters& parameters, RegisterScans<PointT>& registration) {
    const auto target = cornerScan<PointT>();
    registration.setTargetCloud(target);
    registration.setSourceCloud(moved<PointT>(*target, knownMotion().inverse()));
    registration.setIcpParameters(parameters);
    // Convergence is checked here, so callers that ignore the returned error still test it.
    EXPECT_TRUE(registration.align());
    return transformError(registration.getTSourceToTarget(), knownMotion());
}

// A fitness of -1 and a null aligned cloud mark a registration that has not run yet. The
// translation bound of 0.005 is small against the true shift, whose length is about 0.1375, so a
// result left at identity would fail.
template <typename PointT>
void expectRegistered(const char* name) {
    SCOPED_TRACE(name);
    RegisterScans<PointT> registration;
    EXPECT_EQ(registration.getFitnessScore(), -1.0);
    EXPECT_FALSE(registration.getAlignedCloud());
    const auto [translation, angle] = registrationError(IcpParameters(), registration);
    EXPECT_LT(translation, 0.005f);
    EXPECT_LT(angle, 0.002f);
    EXPECT_GE(registration.getFitnessScore(), 0.0);
    EXPECT_LT(registration.getFitnessScore(), 1e-4);
    ASSERT_TRUE(registration.getAlignedCloud());
    EXPECT_EQ(registration.getAlignedCloud()->size(), registration.getSourceCloud()->size());
}

// cornerScan fills in normals only for PointNormal, so for the other three types the registration
// has to work them out from the points. The trace name tells which type failed.
TEST(RegisterScansTest, KnownMotionIsFoundForEveryPointType) {
    expectRegistered<pcl::PointXYZ>("PointXYZ");
    expectRegistered<varnello::modules::PCL_PointXYZ>("PCL_PointXYZ");
    expectRegistered<varnello::modules::PCL_PointXYZIR>("PCL_PointXYZIR");
    expectRegistered<pcl::PointNormal>("PointNormal");
}

TEST(RegisterScansTest, SamplingRatios) {
    struct Case {
        const char* name;
        double ratio;
        float translation, angle;
    };
    // A ratio of 2 must meet the same bounds as the default parameters, which shows that it is
    // accepted and not refused as out of range. Half the points get twice the tolerance.
    const std::vector<Case> cases = {
        {"ratio 1 or more keeps every point", 2.0, 0.005f, 0.002f},
        {"half the points", 0.5, 0.01f, 0.004f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterScans<pcl::PointXYZ> registration;
        IcpParameters parameters;
        parameters.samplingRatio = c.ratio;
        const auto [translation, angle] = registrationError(parameters, registration);
        EXPECT_LT(translation, c.translation);
        EXPECT_LT(angle, c.angle);
    }
}

TEST(RegisterScansTest, UnorganisedScansGetTreeNormals) {
    // One NaN point makes the scan unorganised: k-d tree normals (radius 0.3) instead of the grid.
    RegisterScans<pcl::PointXYZ> registration;
    const auto target = cornerScan<pcl::PointXYZ>();
    auto source = moved<pcl::PointXYZ>(*target, knownMotion().inverse());
    (*source)[5].x = std::numeric_limits<float>::quiet_NaN();
    // The moved cloud inherits is_dense = true from the corner scan. PCL skips its finite checks
    // on dense clouds, so the flag has to be cleared once a NaN is written.
    source->is_dense = false;
    registration.setTargetCloud(target);
    registration.setSourceCloud(source);
    IcpParameters parameters;
    parameters.normalSearchRadius = 0.3;
    registration.setIcpParameters(parameters);
    ASSERT_TRUE(registration.align());
    const auto [translation, angle] = transformError(registration.getTSourceToTarget(), knownMotion());
    EXPECT_LT(translation, 0.005f);
    EXPECT_LT(angle, 0.002f);
    // The aligned cloud is the whole source moved, its NaN point copied as it was.
    EXPECT_EQ(registration.getAlignedCloud()->size(), source->size());
    EXPECT_TRUE(std::isnan((*registration.getAlignedCloud())[5].x));
}

// One good registration comes first, so there is a result to keep. Each refused align must then
// return false and leave transform, fitness and aligned cloud as they were; exact comparison is
// right because nothing may be recomputed.
TEST(RegisterScansTest, RefusalsKeepTheLastResult) {
    RegisterScans<pcl::PointXYZ> registration;
    registrationError(IcpParameters(), registration);
    const Eigen::Matrix4f found = registration.getTSourceToTarget();
    const double fitness = registration.getFitnessScore();
    const auto aligned = registration.getAlignedCloud();
    struct Case {
        const char* name;
        double ratio;
        bool emptyTarget;
        bool nullSource;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"negative sampling ratio", -0.5, false, false},
        {"NaN sampling ratio", nan, false, false},
        {"infinite sampling ratio", inf, false, false},
        {"empty target", 1.0, true, false},
        {"no source", 1.0, false, true},
    };
    // The loop overwrites both clouds in the registration, so the good ones are kept here. Each
    // case sets ratio, source and target anew, and thus fails for its own reason and not for one
    // left by the case before.
    const auto source = registration.getSourceCloud();
    const auto target = registration.getTargetCloud();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IcpParameters parameters;
        parameters.samplingRatio = c.ratio;
        registration.setIcpParameters(parameters);
        registration.setSourceCloud(c.nullSource ? nullptr : source);
        registration.setTargetCloud(c.emptyTarget ? std::make_shared<pcl::PointCloud<pcl::PointXYZ>>() : target);
        EXPECT_FALSE(registration.align());
        EXPECT_EQ(registration.getTSourceToTarget(), found);
        EXPECT_EQ(registration.getFitnessScore(), fitness);
        // Compares pointers, not points: it must be the very same cloud object.
        EXPECT_EQ(registration.getAlignedCloud(), aligned);
    }
}

TEST(RegisterScansTest, HeldDegreesOfFreedom) {
    RegisterScans<pcl::PointXYZ> registration;
    IcpParameters held;
    held.optimizeTranslationX = held.optimizeTranslationY = held.optimizeTranslationZ = false;
    held.optimizeRotationX = held.optimizeRotationY = held.optimizeRotationZ = false;
    // The source is still displaced, yet with all six held the result must stay at identity, and
    // align must still report success, which registrationError expects.
    registrationError(held, registration);
    EXPECT_TRUE(registration.getTSourceToTarget().isApprox(Eigen::Matrix4f::Identity()));

    // Only translation: a pure shift is found.
    RegisterScans<pcl::PointXYZ> shifted;
    IcpParameters translationOnly;
    translationOnly.optimizeRotationX = translationOnly.optimizeRotationY = translationOnly.optimizeRotationZ = false;
    const auto target = cornerScan<pcl::PointXYZ>();
    Eigen::Matrix4f shift = Eigen::Matrix4f::Identity();
    shift.topRightCorner<3, 1>() = Eigen::Vector3f(0.1f, -0.05f, 0.08f);
    shifted.setTargetCloud(target);
    // The source is the corner shifted by (-0.1, 0.05, -0.08), so no rotation is needed and
    // holding the angles costs no accuracy.
    shifted.setSourceCloud(moved<pcl::PointXYZ>(*target, shift.inverse()));
    shifted.setIcpParameters(translationOnly);
    ASSERT_TRUE(shifted.align());
    // The extra parentheses keep the macro from splitting its argument at the comma in the
    // template arguments.
    EXPECT_TRUE((shifted.getTSourceToTarget().topLeftCorner<3, 3>().isIdentity(1e-6f)));
    EXPECT_LT(transformError(shifted.getTSourceToTarget(), shift).first, 0.002f);
}

// Sets the warp's parameters directly, without a registration. The last three are the vector part
// of a unit quaternion: 0.1 rad about z gives sin(0.05), about 0.04998, in the z place. In the -x
// case, half turns about y and z together make a half turn about x, so pi - 0.1 plus pi is again
// -0.1 about x; once the x and y angles are dropped, only the half turn about z is left.
TEST(RegisterScansTest, WarpDropsHeldAngles) {
    using Warp = pcl::registration::WarpPointCustom<pcl::PointNormal, pcl::PointNormal, float>;
    struct Case {
        const char* name;
        Eigen::Vector3f axis;
        float angle;
        Eigen::Matrix3f expected;
    };
    const std::vector<Case> cases = {
        {"about z comes through", Eigen::Vector3f::UnitZ(), 0.1f,
         Eigen::AngleAxisf(0.1f, Eigen::Vector3f::UnitZ()).toRotationMatrix()},
        {"about x is dropped", Eigen::Vector3f::UnitX(), 0.1f, Eigen::Matrix3f::Identity()},
        {"about -x decomposes as (pi - 0.1, -pi, -pi): -pi about z remains", Eigen::Vector3f::UnitX(), -0.1f,
         Eigen::AngleAxisf(-float(M_PI), Eigen::Vector3f::UnitZ()).toRotationMatrix()},
    };
    // Translation is free and, of the rotations, only the one about z.
    Warp warp(true, true, true, false, false, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eigen::VectorXf p(6);
        const Eigen::Vector3f vector = std::sin(c.angle / 2.0f) * c.axis;
        p << 0.5f, -0.25f, 2.0f, vector.x(), vector.y(), vector.z();
        warp.setParam(p);
        const Eigen::Matrix4f t = warp.getTransform();
        EXPECT_TRUE((t.topLeftCorner<3, 3>().isApprox(c.expected, 1e-5f))) << t;
        EXPECT_EQ(Eigen::Vector3f(t.topRightCorner<3, 1>()), Eigen::Vector3f(0.5f, -0.25f, 2.0f));
    }
    // With everything held, non-zero parameters must still give the exact identity.
    Warp none(false, false, false, false, false, false);
    Eigen::VectorXf p(6);
    p << 0.5f, -0.25f, 2.0f, 0.1f, 0.2f, 0.3f;
    none.setParam(p);
    EXPECT_EQ(none.getTransform(), Eigen::Matrix4f::Identity());
}

TEST(RegisterScansTest, OwnNormalsOfNormalScans) {
    auto scan = cornerScan<pcl::PointNormal>();
    (*scan)[3].normal_y = std::numeric_limits<float>::quiet_NaN();
    const auto normals = RegisterScans<pcl::PointNormal>::computeSparseGraphBasedNormals(scan);
    // The point with the NaN normal is dropped and the rest close up in order, as an unorganised
    // cloud of height 1.
    ASSERT_EQ(normals->size(), scan->size() - 1);
    EXPECT_EQ(normals->height, 1u);
    EXPECT_EQ((*normals)[3].getNormalVector3fMap(), (*scan)[4].getNormalVector3fMap());
    // Points 3 and 4 both lie on the floor and share one normal, so the comparison of normals
    // cannot tell them apart. The x values can: 1.3 for point 3 and 1.4 for point 4.
    EXPECT_EQ((*normals)[3].x, (*scan)[4].x);

    // The aligned cloud carries the source's normals unrotated.
    RegisterScans<pcl::PointNormal> registration;
    registrationError(IcpParameters(), registration);
    const auto& aligned = *registration.getAlignedCloud();
    // Point 100 is row 1, column 40, on the floor, with normal (0, 0, 1). The known motion tilts
    // about x and y, so a rotated normal would differ from it.
    EXPECT_EQ(aligned[100].getNormalVector3fMap(), (*registration.getSourceCloud())[100].getNormalVector3fMap());
}

}  // namespace
}  // namespace varnello::calibration::test
