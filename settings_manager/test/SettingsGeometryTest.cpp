/*
 * Exercises the helpers that write vectors, quaternions and yaw-pitch-roll angles into a settings
 * store, and those that read vectors and quaternions back. The helpers work on the children of the
 * cursor's node, so a test either pushes a node such as Position first or writes directly below
 * Settings. The checks cover the stored texts, the logged lines, the order of the keys and the key
 * at which a failing read stops.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <settings_manager/SettingsGeometry.h>
#include <settings_manager/SettingsManager.h>

#include "SettingsLog.h"

namespace pt = boost::property_tree;

namespace varnello {
namespace {

class SettingsGeometryTest : public ::testing::Test {
protected:
    void SetUp() override { test::settingsLog().clear(); }

    static std::vector<std::string> lines(const std::string& level) {
        return test::settingsLog().messagesOf(level, "SettingsManager");
    }
};

TEST_F(SettingsGeometryTest, VectorsRoundTripExactly) {
    const Eigen::Vector3f vectors[] = {
        {0.1f, -2.5f, 1e-7f}, {3.14159274f, 1e30f, -0.0f}, {123456.789f, 0.0f, 1.0f / 3.0f}};
    for (const Eigen::Vector3f& vector : vectors) {
        SettingsManager store;
        store.pathPush("Position");
        utils::setVector3f(store, vector);
        const SettingsManager reloaded(store);  // the copy reads the written texts back
        const Eigen::Vector3f read = utils::getVector3f(reloaded);
        // The comparison is exact on purpose: the written text must carry enough digits to give
        // back the same float, for very small and very large values too.
        EXPECT_EQ(read.x(), vector.x());
        EXPECT_EQ(read.y(), vector.y());
        EXPECT_EQ(read.z(), vector.z());
    }
    SettingsManager store;
    store.pathPush("Position");
    test::settingsLog().clear();
    utils::setVector3f(store, Eigen::Vector3f(0.1f, 2.0f, 3.0f));
    // The stored text has nine significant digits, which is enough to identify any float, while
    // the log shows the shorter 0.1. The log is therefore no source for the exact value.
    EXPECT_EQ(store.get<std::string>("x"), "0.100000001");
    EXPECT_EQ(lines("debug"),
              (std::vector<std::string>{"set Settings.Position.x to: 0.1", "set Settings.Position.y to: 2",
                                        "set Settings.Position.z to: 3"}));
}

TEST_F(SettingsGeometryTest, QuaternionsAreReadAsStored) {
    struct Case {
        Eigen::Quaternionf written;
        float norm;
    };
    const Case cases[] = {{Eigen::Quaternionf(1, 0, 0, 0), 1.0f},
                          {Eigen::Quaternionf(2, 0, 0, 0), 2.0f},
                          {Eigen::Quaternionf(0.5f, -0.5f, 0.5f, -0.5f), 1.0f}};
    for (const Case& c : cases) {
        SettingsManager store;
        store.pathPush("Quaternion");
        utils::setQuaternionf(store, c.written);
        const Eigen::Quaternionf read = utils::getQuaternion(store);
        EXPECT_EQ(read.coeffs(), c.written.coeffs());
        EXPECT_FLOAT_EQ(read.norm(), c.norm);
    }
    SettingsManager store;
    utils::setQuaternionf(store, Eigen::Quaternionf(1, 2, 3, 4));
    // The Eigen constructor takes w first, so 1, 2, 3, 4 means w = 1, x = 2, y = 3 and z = 4,
    // although coeffs() keeps w last.
    EXPECT_EQ(store.getChildOptional("w")->data(), "1");
    EXPECT_EQ(store.getChildOptional("z")->data(), "4");
}

TEST_F(SettingsGeometryTest, ReadersStopAtTheFirstMissingOrBadKey) {
    SettingsManager store;
    store.set<float>("x", 1.0f);
    store.set<float>("y", 2.0f);
    test::settingsLog().clear();
    EXPECT_THROW(utils::getVector3f(store), pt::ptree_bad_path);
    // Each successful read logs one trace line. The lines for x and y without a third show that
    // the read stopped at the missing z.
    EXPECT_EQ(lines("trace"), (std::vector<std::string>{"got Settings.x, value: 1", "got Settings.y, value: 2"}));
    store.set<std::string>("z", "up");
    EXPECT_THROW(utils::getVector3f(store), pt::ptree_bad_data);
    // Here z holds bad text and w is missing. The bad path error shows that w is reached before z.
    EXPECT_THROW(utils::getQuaternion(store), pt::ptree_bad_path);
}

TEST_F(SettingsGeometryTest, YawPitchRollWithUnits) {
    const float pi = 3.14159274f;
    struct Case {
        Eigen::Vector3f angles;
        // Kept as an int so that 7 can be passed through the cast. That value is stored as
        // "unknown", and its angles stay unconverted, as with radians.
        int units;
        std::string unitsText, yaw, pitch, roll;
    };
    // The angles are stored with the digits of a float widened to double: 0.1f becomes
    // 0.10000000149011612, and 1 radian becomes 57.295780181884766 degrees.
    const Case cases[] = {
        {{pi / 2, 0, 0}, utils::DEGREES, "degrees", "90", "0", "0"},
        {{1, 0, 0}, utils::DEGREES, "degrees", "57.295780181884766", "0", "0"},
        {{0.1f, -0.5f, 2}, utils::RADIANS, "radians", "0.10000000149011612", "-0.5", "2"},
        {{0.1f, -0.5f, 2}, 7, "unknown", "0.10000000149011612", "-0.5", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unitsText + " " + c.yaw);
        SettingsManager store;
        store.pathPush("EulerYPR");
        utils::setYPR(store, c.angles, static_cast<utils::EAngleUnits>(c.units));
        EXPECT_EQ(store.get<std::string>("units"), c.unitsText);
        EXPECT_EQ(store.get<std::string>("yaw"), c.yaw);
        EXPECT_EQ(store.get<std::string>("pitch"), c.pitch);
        EXPECT_EQ(store.get<std::string>("roll"), c.roll);
    }
    // Degrees read back and converted the other way give the angles again, within float rounding.
    const Eigen::Vector3f angles(0.3f, -1.2f, 2.9f);
    SettingsManager store;
    utils::setYPR(store, angles, utils::DEGREES);
    for (int i = 0; i < 3; ++i) {
        const char* key = i == 0 ? "yaw" : i == 1 ? "pitch" : "roll";
        // For example, 0.3 radians is stored as about 17.19 degrees, and multiplying by pi / 180
        // gives 0.3 again. Two roundings lie between, so only closeness is required.
        EXPECT_NEAR(store.get<float>(key) * pi / 180.0f, angles[i], 1e-6f) << key;
    }
    std::ostringstream out;
    store.saveStream(out, SettingsManager::JSON);
    EXPECT_EQ(out.str().rfind("{\"Settings\":{\"units\":\"degrees\",\"yaw\":", 0), 0u) << out.str();
}

TEST_F(SettingsGeometryTest, WritersKeepChildrenOfExistingKeys) {
    SettingsManager store;
    // This creates x with a child but no text. The writer must then fill in the text of that node,
    // neither replacing its subtree nor adding a second x, which the count of 1 confirms.
    store.set<std::string>("x.note", "kept");
    utils::setVector3f(store, Eigen::Vector3f(1, 2, 3));
    EXPECT_EQ(store.get<float>("x"), 1.0f);
    EXPECT_EQ(store.get<std::string>("x.note"), "kept");
    EXPECT_EQ(store.getChildCount("x"), 1);
}

}  // namespace
}  // namespace varnello
