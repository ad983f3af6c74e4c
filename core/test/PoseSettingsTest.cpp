/*
 * Checks how a pose is read from and written to a settings tree. Small helpers build XML fragments
 * around one shared position, storeFrom() parses them into a store, and getPose() turns the store
 * into a pose whose orientation comes from the branch named by orientationMethod. Reading and
 * writing are relative to the store's current path, so the pose may lie at the root or below a
 * pushed node such as Link or Sensor.
 */
#include <core/Pose.h>

#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace varnello;

namespace {

SettingsManager storeFrom(const std::string& xml) {
    SettingsManager settings;
    std::istringstream in("<Settings>" + xml + "</Settings>");
    // A parse failure is recorded with the loader's reason but does not stop the test, so the
    // store is returned even then.
    EXPECT_TRUE(settings.loadStream(in, SettingsManager::XML)) << settings.getLastError();
    return settings;
}

const std::string POSITION = "<Position><x>1</x><y>2</y><z>3</z></Position>";

// Pitch and roll stay 0, so the yaw text alone decides the rotation.
std::string eulerNode(const std::string& method, const std::string& units, const std::string& yaw) {
    return POSITION + "<orientationMethod>" + method + "</orientationMethod><EulerYPR><yaw>" + yaw +
           "</yaw><pitch>0</pitch><roll>0</roll><units>" + units + "</units></EulerYPR>";
}

// The numbers are passed as text, which also allows values that do not parse, such as "one". With
// x and y at 0 the rotation is a turn about the z axis.
std::string quaternionNode(const std::string& method, const std::string& w, const std::string& z) {
    return POSITION + "<orientationMethod>" + method + "</orientationMethod><Quaternion><w>" + w +
           "</w><x>0</x><y>0</y><z>" + z + "</z></Quaternion>";
}

float yawOf(const Pose& pose) { return pose.toRotationExtrinsicYPR()[0]; }

}  // namespace

TEST(PoseSettings, ReadsTheChosenOrientationBranch) {
    struct Case {
        std::string xml;
        float yaw;
    };
    // A quaternion holds the cosine and sine of half the angle. For 90 degrees both are those of
    // 45 degrees, 0.7071, so w = z = 0.7071 reads back as a yaw of 1.5708.
    const float halfTurn = std::sqrt(0.5f);
    const Case cases[] = {
        {eulerNode("EulerYPR", "radians", "0.5"), 0.5f},
        {eulerNode("eulerypr", "degrees", "90"), 1.5707964f},
        {eulerNode("EULERYPR", "Radians", "90"), 1.5707964f},  // any text but "radians" means degrees
        {eulerNode("eulerYPR", "", "45"), 0.7853982f},
        {quaternionNode("Quaternion", std::to_string(halfTurn), std::to_string(halfTurn)), 1.5707964f},
        {quaternionNode("QUATERNION", "1", "0"), 0.0f},
    };
    for (const auto& c : cases) {
        const SettingsManager settings = storeFrom(c.xml);
        const Pose pose = getPose(settings);
        EXPECT_TRUE(pose.position().isApprox(Eigen::Vector3f(1, 2, 3))) << c.xml;
        EXPECT_NEAR(yawOf(pose), c.yaw, 1e-5f) << c.xml;
        // The nodes hold no time stamp, so a pose read from them has stamp 0.
        EXPECT_EQ(pose.stamp(), 0);
    }
}

TEST(PoseSettings, StoredQuaternionIsNormalisedAndZeroIsRefused) {
    // A w of 2 has norm 2 and is scaled to 1, which is the identity rotation, so the transform
    // below is a pure translation.
    const Pose scaled = getPose(storeFrom(quaternionNode("quaternion", "2", "0")));
    EXPECT_FLOAT_EQ(scaled.orientation().norm(), 1.0f);
    EXPECT_TRUE(scaled.toTransform().isApprox(Eigen::Affine3f(Eigen::Translation3f(1, 2, 3)).matrix()));

    EXPECT_THROW(getPose(storeFrom(quaternionNode("quaternion", "0", "0"))), std::runtime_error);
}

TEST(PoseSettings, UnknownMethodGivesIdentityWithAWarning) {
    // Has to exist before getPose() runs, since it can hold only lines logged during its lifetime.
    ScopedLogCapture log;
    const Pose pose = getPose(storeFrom(POSITION + "<orientationMethod>matrix</orientationMethod>"));
    EXPECT_TRUE(pose.position().isApprox(Eigen::Vector3f(1, 2, 3)));
    EXPECT_TRUE(pose.orientation().coeffs().isApprox(Eigen::Quaternionf::Identity().coeffs()));
    EXPECT_TRUE(log.contains("[warn]")) << "no warning for an unknown orientation method";
    EXPECT_TRUE(log.contains("matrix"));
}

TEST(PoseSettings, MissingKeysThrowAndLeaveTheCallersCursor) {
    const std::string missing[] = {
        "<orientationMethod>quaternion</orientationMethod>",             // no position
        POSITION,                                                        // no method
        POSITION + "<orientationMethod>quaternion</orientationMethod>",  // no quaternion
        POSITION + "<orientationMethod>eulerypr</orientationMethod><EulerYPR><yaw>1</yaw></EulerYPR>",
        POSITION + "<orientationMethod>eulerypr</orientationMethod><EulerYPR><yaw>1</yaw><pitch>0</pitch>"
                   "<roll>0</roll></EulerYPR>",  // no units
        quaternionNode("quaternion", "one", "0"),
    };
    for (const auto& xml : missing) {
        SettingsManager settings = storeFrom("<Link>" + xml + "</Link>");
        // Reading starts below the root, so a cursor left moved or reset by the exception would
        // show in path().
        settings.pathPush("Link");
        // ptree_error is the common base of the errors for a missing key and for a value that does
        // not convert, like "one".
        EXPECT_THROW(getPose(settings), boost::property_tree::ptree_error) << xml;
        EXPECT_EQ(settings.path(), "Settings.Link");
    }
}

TEST(PoseSettings, WrittenPoseReadsBackAndCarriesBothForms) {
    Pose pose;
    pose.setPosition(-4.5f, 0.25f, 12.0f);
    // w < 0 with a positive trace: written with the canonical sign.
    pose.setOrientation(Eigen::Quaternionf(-0.9f, 0.1f, -0.2f, 0.3f).normalized());
    SettingsManager settings;
    settings.pathPush("Sensor");
    setPose(settings, pose);

    EXPECT_EQ(settings.get<std::string>("orientationMethod"), "quaternion");
    EXPECT_EQ(settings.get<std::string>("EulerYPR.units"), "degrees");
    // q and -q are the same rotation. The pose holds w = -0.92, yet the written w is not negative,
    // so the checks below compare transforms, not quaternion coefficients.
    EXPECT_GE(settings.get<float>("Quaternion.w"), 0.0f);

    const Pose read = getPose(settings);
    EXPECT_TRUE(read.position().isApprox(pose.position()));
    EXPECT_TRUE(read.toTransform().isApprox(pose.toTransform(), 1e-5f));

    // The angle form describes the same rotation.
    settings.set<std::string>("orientationMethod", "eulerypr");
    // Switching the method key is enough, because setPose() wrote the angles alongside the
    // quaternion. The tolerance is wider as the rotation passes through degrees and back.
    EXPECT_TRUE(getPose(settings).toTransform().isApprox(pose.toTransform(), 1e-4f));
}
