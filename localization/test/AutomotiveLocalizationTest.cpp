/*
 * Exercises the localization for cars from its settings to its measurement vectors. A property
 * tree goes through build(), which either throws or yields an instance whose per-frame settings
 * are then handed to measureCAN and measureINS. Both return a 17-element measurement with a
 * covariance, indexed from zero here, and a measured flag that is false when nothing usable went
 * in. The CAN tests share one piece of state inside the instance, the yaw rate bias learned from
 * standstill samples, so the order of their calls matters.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <clock/Clock.h>
#include <localization/AutomotiveLocalization.h>

#include "LocalizationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

using Automotive = AutomotiveLocalization;

boost::property_tree::ptree measurement(const char* type, const char* frame) {
    boost::property_tree::ptree child;
    child.put("type", type);
    child.put("frame", frame);
    return child;
}

// A rejected configuration leaves this call as a std::runtime_error, which is what the settings
// test catches. An empty tree is accepted and gives the defaults.
std::unique_ptr<Automotive> build(const boost::property_tree::ptree& tree) {
    SettingsManager settings = testing::settingsOf(tree);
    return std::make_unique<Automotive>(settings, std::make_shared<Clock>());
}

struct SettingsCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> measurements;
    const char* error;  // nullptr: accepted
};

class AutomotiveSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(AutomotiveSettingsTest, MeasurementSourcesAreUniquePerFrame) {
    const SettingsCase& c = GetParam();
    boost::property_tree::ptree tree;
    for (const auto& m : c.measurements) {
        // add_child appends even when the key is already there. put_child would replace the
        // earlier entry, and two sources of one frame could not be expressed.
        tree.add_child("Measurement", measurement(m.first, m.second));
    }
    // The start value doubles as the expected text for accepted cases, so one comparison covers
    // both outcomes and a missing exception shows up as a mismatch.
    std::string error = "accepted";
    try {
        build(tree);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, c.error != nullptr ? c.error : "accepted");
}

// Uniqueness holds per type and frame: ins and can may share "gnss", two of the same type may not.
// The mixed spellings show that case does not matter, since "ins" and "Ins" collide and "Lidar" is
// reported in lower case.
INSTANTIATE_TEST_SUITE_P(
    Sources, AutomotiveSettingsTest,
    ::testing::Values(
        SettingsCase{"ins_and_can", {{"INS", "gnss"}, {"can", "gnss"}}, nullptr},
        SettingsCase{"two_ins_one_frame",
                     {{"ins", "gnss"}, {"Ins", "gnss"}},
                     "Cannot have multiple INS measurements from the same coordinate frame."},
        SettingsCase{"two_can_one_frame",
                     {{"can", "bus"}, {"can", "bus"}},
                     "Cannot have multiple CAN measurements from the same coordinate frame."},
        SettingsCase{"other_type", {{"Lidar", "x"}}, "Invalid measurement of type lidar specified in settings file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The gear is stored together with its valid flag, so a record can carry the reverse gear and
// still mark it as not to be used.
CANData canRecord(float speed, float yawRate, bool gearValid = false, std::int32_t gear = 0) {
    CANData data;
    data.timestamp.set(10);
    data.frame.set("bus");
    data.speed.set(speed);
    data.yawRate.set(yawRate);
    data.gear = Measurement<std::int32_t>(gear, gearValid);
    return data;
}

TEST(AutomotiveLocalizationTest, CANSpeedSignAndYawRateBias) {
    auto localization = build({});
    Automotive::CANSettings const s = localization->canSettings("bus");
    // A speed of zero makes this a standstill sample. It enters the bias before the bias is
    // subtracted, so the resulting yaw rate is 0.2 - 0.2 = 0.
    Automotive::Measurement17 const first = localization->measureCAN(canRecord(0.0f, 0.2f), s);
    // The expected value is the float 0.2f widened to double, as in the record; the double 0.2
    // differs by more than this comparison allows.
    EXPECT_DOUBLE_EQ(localization->yawRateBias(), 0.2f);
    EXPECT_NEAR(first.mean(10), 0.0, 1e-9) << "the first standstill sample is the bias";
    EXPECT_DOUBLE_EQ(first.covariance(10, 10), 1e-6);
    // CAN speed comes without a sign, and a valid reverse gear turns 2 into -2. The next line
    // repeats the record with the gear marked invalid, and the speed stays positive.
    EXPECT_DOUBLE_EQ(localization->measureCAN(canRecord(2.0f, 0.2f, true, reverseGear), s).mean(3), -2.0);
    EXPECT_DOUBLE_EQ(localization->measureCAN(canRecord(2.0f, 0.2f, false, reverseGear), s).mean(3), 2.0);
    CANData nothing;
    nothing.timestamp.set(1);
    EXPECT_FALSE(localization->measureCAN(nothing, s).measured);
    // With both parts switched off in the settings, even a complete record yields no measurement.
    Automotive::CANSettings off = s;
    off.velocity.enabled = false;
    off.angularVelocity.enabled = false;
    EXPECT_FALSE(localization->measureCAN(canRecord(1.0f, 1.0f), off).measured);
}

TEST(AutomotiveLocalizationTest, TheBiasStoreStopsAtItsLimit) {
    auto localization = build({});
    Automotive::CANSettings const s = localization->canSettings("bus");
    // 99 standstill samples leave room for just one more before the limit of 100.
    for (int i = 0; i < 99; ++i) {
        localization->measureCAN(canRecord(0.0f, 0.1f), s);
    }
    // These outliers must not move the bias. If even one 5.0 had entered the mean, it would be (99
    // * 0.1 + 5) / 100 = 0.149, far outside the tolerance of 1e-6.
    for (int i = 0; i < 500; ++i) {
        localization->measureCAN(canRecord(0.0f, 5.0f), s);
    }
    EXPECT_EQ(localization->yawRateSamples(), 100u) << "bounded";
    EXPECT_NEAR(localization->yawRateBias(), 0.1, 1e-6) << "the mean of the first 99 samples";
}

TEST(AutomotiveLocalizationTest, RecordsWithoutAStampAreSkipped) {
    auto localization = build({});
    CANData unstamped = canRecord(1.0f, 0.1f);
    // Only the flag is cleared and the stamp value 10 stays, so it is the flag that decides
    // whether the record is queued.
    unstamped.timestamp.valid = false;
    localization->slotCAN(unstamped);
    EXPECT_EQ(localization->enqueuedMeasurements(), 0u);
    localization->slotCAN(canRecord(1.0f, 0.1f));
    EXPECT_EQ(localization->enqueuedMeasurements(), 1u);
}

INSData insRecord() {
    INSData data = testing::recordAt(45, 7, 0, 20);
    data.frame.set("gnss");
    data.velocity.x.set(1.0);
    data.velocity.y.set(2.0);
    data.velocity.z.set(3.0);
    Eigen::Matrix3d c;
    // The entries of 1e-9 lie below the minimum variance of 0.01 used by the bounds test and 0.5
    // lies above it, so one matrix shows both raised and untouched entries. Its rows 0 to 2
    // reappear as rows 11 to 13 of the measurement covariance.
    c << 1e-9, 1e-9, 0.5, 1e-9, 0.2, 0.0, 0.5, 0.0, 0.3;
    data.velocity.covariance.set(c);
    data.angularRate.x.set(0.1);
    data.angularRate.y.set(0.2);
    data.angularRate.z.set(0.3);
    // Pitch is applied first and yaw second, so the heading is exactly 0.5 rad. The pitch of 0.2
    // is there to be dropped when the measurement is reduced to the plane.
    Eigen::Quaterniond const q =
        Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY());
    data.orientation.orientation.set(q);
    return data;
}

// The diagonal stays at 1e-9, below any minimum the tests set, while the caller picks the coupling
// of x and y. Both mirrored entries are written to keep the matrix symmetric.
ins::PositionCartesian positionWith(double offDiagonal) {
    ins::PositionCartesian p;
    p.x.set(1);
    p.y.set(2);
    p.z.set(3);
    Eigen::Matrix3d c = Eigen::Matrix3d::Identity() * 1e-9;
    c(0, 1) = c(1, 0) = offDiagonal;
    p.covariance.set(c);
    return p;
}

TEST(AutomotiveLocalizationTest, INSMeasurementBoundsAndThePlane) {
    // The identity pose passes the record's values through unchanged, so the expected numbers can
    // be read straight from insRecord().
    ins::INSDataTransformer const transformer(insRecord(), Pose());
    Automotive::INSSettings s;
    s.velocity.minVariance = 0.01;
    s.position.minVariance = 0.05;
    // The last argument selects the plane. With false, all three axes are kept, and the minimum is
    // applied to the whole velocity block but not to the position's off-diagonal entries.
    Automotive::Measurement17 const full = Automotive::measureINS(transformer, positionWith(1e-9), s, false);
    EXPECT_DOUBLE_EQ(full.covariance(11, 11), 0.01) << "raised to the minimum";
    EXPECT_DOUBLE_EQ(full.covariance(11, 12), 0.01) << "off-diagonal entries too";
    EXPECT_DOUBLE_EQ(full.covariance(11, 13), 0.5);
    EXPECT_DOUBLE_EQ(full.covariance(0, 0), 0.05);
    EXPECT_DOUBLE_EQ(full.covariance(0, 1), 1e-9) << "a position off-diagonal entry is copied unchanged";
    EXPECT_DOUBLE_EQ(full.mean(13), 3.0);
    EXPECT_DOUBLE_EQ(full.mean(8), 0.1);

    Automotive::Measurement17 const plane = Automotive::measureINS(transformer, positionWith(0.0), s, true);
    // A variance of 1e12 gives an element practically no weight in a filter update. This is how
    // height, vertical velocity and the roll and pitch rates are left out without changing the
    // size of the measurement.
    EXPECT_DOUBLE_EQ(plane.covariance(2, 2), 1e12);
    EXPECT_DOUBLE_EQ(plane.covariance(13, 13), 1e12) << "velocity z unmeasured";
    EXPECT_DOUBLE_EQ(plane.covariance(8, 8), 1e12) << "angular velocity x unmeasured";
    EXPECT_DOUBLE_EQ(plane.covariance(9, 9), 1e12);
    EXPECT_DOUBLE_EQ(plane.mean(5), 0.0) << "yaw-only quaternion";
    EXPECT_DOUBLE_EQ(plane.mean(6), 0.0);
    // Elements 4 to 7 hold the quaternion as w, x, y, z. For a pure yaw of 0.5 its z part is
    // sin(0.5 / 2) = sin(0.25).
    EXPECT_NEAR(plane.mean(7), std::sin(0.25), 1e-6);

    Automotive::INSSettings none;
    none.position.enabled = none.velocity.enabled = none.acceleration.enabled = none.orientation.enabled =
        none.angularVelocity.enabled = false;
    EXPECT_FALSE(Automotive::measureINS(transformer, positionWith(0.0), none, false).measured);
    Automotive::INSSettings orientationOnly = none;
    orientationOnly.orientation.enabled = true;
    // Orientation is the only part enabled, and a default-constructed one is not valid, so nothing
    // is left to measure.
    INSData unoriented = insRecord();
    unoriented.orientation = ins::OrientationENU();
    ins::INSDataTransformer const blind(unoriented, Pose());
    EXPECT_FALSE(Automotive::measureINS(blind, positionWith(0.0), orientationOnly, false).measured);
}

TEST(AutomotiveLocalizationTest, ConfiguredFramesHaveTheirSettingsFromTheStart) {
    boost::property_tree::ptree tree;
    boost::property_tree::ptree ins = measurement("ins", "gnss");
    // The dotted path creates a nested Velocity node inside the measurement entry.
    ins.put("Velocity.defaultVariance", 0.7);
    tree.add_child("Measurement", ins);
    tree.put("use2D", true);
    auto localization = build(tree);
    EXPECT_TRUE(localization->settings().use2D);
    // The assertion stops the test here if the frame is absent, because at() on the next line
    // would throw.
    ASSERT_EQ(localization->settings().ins.count("gnss"), 1u);
    EXPECT_DOUBLE_EQ(localization->settings().ins.at("gnss").velocity.defaultVariance, 0.7);
    EXPECT_DOUBLE_EQ(localization->insSettings("other").velocity.defaultVariance, 1e-6) << "defaults for a new frame";
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
