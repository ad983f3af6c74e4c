/*
 * Follows an INS record through the chain that turns it into a vehicle pose and state.
 * CartesianProducer converts geographic positions to metres around the first usable one,
 * INSDataTransformer moves the readings from the sensor to the target frame, and INSPipeline joins
 * the two and hands the result to INSLocalization, which must be started before it emits. Results
 * arrive through callbacks that run while slot() is being called, so the tests can check them
 * right after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <localization/INSDataTransformer.h>
#include <localization/INSLocalization.h>
#include <localization/INSPipeline.h>
#include <logging_manager/testing/LogCapture.h>

#include "LocalizationTestSupport.h"

namespace varnello::localization::redesign {
namespace {

using testing::recordAt;

TEST(CartesianProducerTest, TheFirstValidPositionIsTheOriginAndNorthIsMetres) {
    ins::CartesianProducer producer;
    std::vector<ins::PositionCartesian> positions;
    producer.connect([&positions](INSData, ins::PositionCartesian p) { positions.push_back(p); });
    INSData unconvertible = recordAt(0, 0, 0);
    // Invalidating the covariance alone makes the position unusable. The record is dropped, and
    // the next one becomes the origin instead.
    unconvertible.position.covariance.valid = false;
    producer.slot(unconvertible);
    EXPECT_FALSE(producer.hasOrigin());
    producer.slot(recordAt(0.0, 10.0, 0.0));
    producer.slot(recordAt(0.001, 10.0, 0.0));
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_NEAR(positions[0].x.value, 0.0, 1e-6);
    EXPECT_NEAR(positions[0].y.value, 0.0, 1e-6);
    // A thousandth of a degree of latitude at the equator is about 110.574 m on the WGS84
    // ellipsoid, and it appears on y because the axes are east, north, up.
    EXPECT_NEAR(positions[1].y.value, 110.574, 0.01);
    EXPECT_NEAR(positions[1].x.value, 0.0, 1e-6);
    // The plane touches the earth at the origin, so a point on the surface falls slightly below
    // it: about 110.6² / (2 * 6.34e6) = 0.001 m.
    EXPECT_LT(positions[1].z.value, 0.0);
    EXPECT_GT(positions[1].z.value, -0.01);
    EXPECT_TRUE(positions[1].origin.latitude.valid);
    EXPECT_DOUBLE_EQ(producer.getOrigin().longitude.value, 10.0);
}

struct BadPositionCase {
    const char* name;
    double latitude;
    double longitude;
};

class UnconvertiblePositionTest : public ::testing::TestWithParam<BadPositionCase> {};

// Bad input is treated differently by the two entry points. slot() drops the record silently,
// while the constructor that takes an origin throws, because it would have no origin to work with.
TEST_P(UnconvertiblePositionTest, NeverConvertedAndNeverTheOrigin) {
    const BadPositionCase& c = GetParam();
    ins::CartesianProducer producer;
    int emitted = 0;
    producer.connect([&emitted](INSData, ins::PositionCartesian) { ++emitted; });
    producer.slot(recordAt(c.latitude, c.longitude, 0.0));
    EXPECT_EQ(emitted, 0);
    EXPECT_FALSE(producer.hasOrigin());
    EXPECT_THROW(ins::CartesianProducer(recordAt(c.latitude, c.longitude, 0.0)), std::runtime_error);
}

// NaN makes ordered comparisons false, so a test for values above the limit would let it pass; it
// needs a case of its own beside the out-of-range and the infinite one.
INSTANTIATE_TEST_SUITE_P(
    Positions, UnconvertiblePositionTest,
    ::testing::Values(BadPositionCase{"beyond_the_pole", 90.5, 0.0}, BadPositionCase{"nan_latitude", std::nan(""), 0.0},
                      BadPositionCase{"infinite_longitude", 10.0, std::numeric_limits<double>::infinity()}),
    [](const auto& info) { return std::string(info.param.name); });

Pose translation(float x, float y, float z) {
    return Pose(Eigen::Vector3f(x, y, z), Eigen::Quaternionf::Identity(), 0);
}

// The sensor turns at 1 rad/s about the vertical without moving or accelerating itself. Whatever
// velocity or acceleration a transformer reports at another point therefore comes from the lever
// arm alone.
INSData spinning(double yawDegrees) {
    INSData data = recordAt(45.0, 7.0, 100.0);
    data.angularRate.x.set(0.0);
    data.angularRate.y.set(0.0);
    data.angularRate.z.set(1.0);
    data.velocity.x.set(0.0);
    data.velocity.y.set(0.0);
    data.velocity.z.set(0.0);
    data.linearAcceleration.x.set(0.0);
    data.linearAcceleration.y.set(0.0);
    data.linearAcceleration.z.set(0.0);
    data.orientation.orientation.set(
        Eigen::Quaterniond(Eigen::AngleAxisd(yawDegrees * M_PI / 180.0, Eigen::Vector3d::UnitZ())));
    return data;
}

struct LeverCase {
    const char* name;
    double yaw;
    Eigen::Vector3d velocity;
};

class LeverArmTest : public ::testing::TestWithParam<LeverCase> {};

// The pose places the sensor at (1, 0, 0) in the target frame, so seen from the sensor the target
// lies at r = (-1, 0, 0). The rotation gives it the velocity w x r = (0, -1, 0), which the
// attitude then turns into ENU: at 90 degrees of yaw it becomes (1, 0, 0).
TEST_P(LeverArmTest, TheRotationTermIsPlacedInENUByTheAttitude) {
    const LeverCase& c = GetParam();
    ins::INSDataTransformer const transformer(spinning(c.yaw), translation(1, 0, 0));
    ins::VelocityENU const v = transformer.getVelocityENU();
    EXPECT_NEAR(v.x.value, c.velocity.x(), 1e-6);
    EXPECT_NEAR(v.y.value, c.velocity.y(), 1e-6);
    EXPECT_NEAR(v.z.value, c.velocity.z(), 1e-6);
    ins::LinearAcceleration const a = transformer.getLinearAcceleration();
    // w x (w x r) = (1, 0, 0) points from the target back to the sensor. It stays in the target
    // axes, so the yaw does not change it and both cases expect the same value.
    EXPECT_NEAR(a.x.value, 1.0, 1e-6) << "centripetal, in the target axes";
    EXPECT_NEAR(a.y.value, 0.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Yaw, LeverArmTest,
                         ::testing::Values(LeverCase{"yaw_0", 0.0, {0, -1, 0}}, LeverCase{"yaw_90", 90.0, {1, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(INSDataTransformerTest, IdentityGivesTheRecordBackAndCachesUntilChanged) {
    INSData data = spinning(30.0);
    data.angularRate.covariance.set(Eigen::Matrix3d::Identity());
    ins::INSDataTransformer transformer(data, Pose());
    EXPECT_TRUE(transformer.getOrientationENU().orientation.value.isApprox(data.orientation.orientation.value));
    ins::PositionGeographic const p = transformer.getPositionGeographic();
    EXPECT_NEAR(p.latitude.value, 45.0, 1e-9);
    EXPECT_NEAR(p.altitude.value, 100.0, 1e-6);
    EXPECT_DOUBLE_EQ(transformer.getAngularRate().z.value, 1.0);
    // This read also fills the cache with the zero velocity. If setTransformation did not discard
    // it, the checks below would see the old value.
    EXPECT_DOUBLE_EQ(transformer.getVelocityENU().y.value, 0.0);
    transformer.setTransformation(translation(1, 0, 0));
    // w x r = (0, -1, 0) in INS axes, placed by the 30 degree attitude.
    EXPECT_NEAR(transformer.getVelocityENU().x.value, std::sin(M_PI / 6), 1e-9) << "recomputed after the change";
    EXPECT_NEAR(transformer.getVelocityENU().y.value, -std::cos(M_PI / 6), 1e-9);
    EXPECT_NEAR(transformer.getTransformation().position().x(), 1.0f, 1e-6f);
    // Mounting the sensor turned about z changes the x and y axes only, so the rate about z must
    // come through as it was.
    ins::INSDataTransformer const yawed(
        data, Pose(Eigen::Vector3f::Zero(), Eigen::Quaternionf(Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ())), 0));
    EXPECT_NEAR(yawed.getAngularRate().z.value, 1.0, 1e-6) << "a yaw leaves the vertical rate";
}

// A random record with every part set (some flags cleared) and a random mounting pose.
INSData randomRecord(std::mt19937& random) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // A generic lambda serves the four vector records, which are of different types but share x,
    // y, z and a covariance.
    auto vector = [&](auto& record) {
        record.x.set(unit(random) * 3);
        record.y.set(unit(random) * 3);
        record.z.set(unit(random) * 3);
        // The factor lies between 0.5 and 2.5, so the covariance stays positive definite.
        record.covariance.set(Eigen::Matrix3d::Identity() * (1.5 + unit(random)));
        // About one record in five has an invalid y that still holds a value, so partly valid
        // vectors pass through the comparison too.
        if (random() % 5 == 0) {
            record.y.valid = false;
        }
    };
    INSData data = testing::recordAt(48.0 + unit(random) * 0.01, 11.5 + unit(random) * 0.01, 500.0 + unit(random) * 20,
                                     static_cast<std::uint64_t>(random()));
    vector(data.velocity);
    vector(data.linearAcceleration);
    vector(data.angularRate);
    vector(data.angularAcceleration);
    data.orientation.orientation.set(
        Eigen::Quaterniond(unit(random), unit(random), unit(random), unit(random)).normalized());
    // About a quarter of the records lack a valid attitude, which covers the path where vectors
    // cannot be placed in ENU.
    data.orientation.orientation.valid = random() % 4 != 0;
    return data;
}

// The order in which constructor arguments draw from the generator is not fixed by the language,
// so the numbers may differ between compilers. The test does not depend on them, as it compares
// two results for the same input.
Pose randomPose(std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    return Pose(Eigen::Vector3f(unit(random), unit(random), unit(random)) * 2.0f,
                Eigen::Quaternionf(unit(random), unit(random), unit(random), unit(random)).normalized(), 0);
}

// Compares for exact equality: both sides should run the same calculation on the same input, so
// even a rounding difference would point to leftover state.
template <class Record>
void expectSameVector(const Record& a, const Record& b, const char* what) {
    EXPECT_EQ(a.x.value, b.x.value) << what;
    EXPECT_EQ(a.y.value, b.y.value) << what;
    EXPECT_EQ(a.z.value, b.z.value) << what;
    EXPECT_EQ(a.covariance.value, b.covariance.value) << what;
}

// The module refills one transformer per record; each must answer exactly as a transformer built
// for that record alone, whichever questions the consumers asked of the records before it.
TEST(INSDataTransformerModuleTest, EveryRecordAnswersAsAFreshTransformer) {
    // The fixed seed makes a failure repeatable with the same build.
    std::mt19937 random(5);
    ins::INSDataTransformerModule module;
    int checked = 0;
    INSData current;
    Pose pose;
    // The callback reads current and pose by reference, so the loop must set both before it calls
    // slot().
    module.connect([&](const ins::INSDataTransformer& reused, const ins::PositionCartesian&) {
        ins::INSDataTransformer const fresh(current, pose);
        // Skipping the question for about a third of the records leaves the reused transformer in
        // different cache states. A value kept from an earlier record would then show up as a
        // difference.
        if (random() % 3 != 0) {  // some records are never asked for their geographic position
            ins::PositionGeographic const a = reused.getPositionGeographic();
            ins::PositionGeographic const b = fresh.getPositionGeographic();
            EXPECT_EQ(a.latitude.value, b.latitude.value);
            EXPECT_EQ(a.longitude.value, b.longitude.value);
            EXPECT_EQ(a.altitude.value, b.altitude.value);
        }
        expectSameVector(reused.getVelocityENU(), fresh.getVelocityENU(), "velocity");
        expectSameVector(reused.getLinearAcceleration(), fresh.getLinearAcceleration(), "acceleration");
        expectSameVector(reused.getAngularRate(), fresh.getAngularRate(), "rate");
        expectSameVector(reused.getAngularAcceleration(), fresh.getAngularAcceleration(), "angular acceleration");
        EXPECT_EQ(reused.getOrientationENU().orientation.value.coeffs(),
                  fresh.getOrientationENU().orientation.value.coeffs());
        EXPECT_EQ(reused.getINSData().timestamp.value, current.timestamp.value);
        EXPECT_EQ(reused.getTransformation().position(), fresh.getTransformation().position());
        ++checked;
    });
    for (int i = 0; i < 200; ++i) {
        current = randomRecord(random);
        // The pose changes on records 0, 7, 14 and so on. In between it stays the same while the
        // record changes, so both kinds of refill are covered.
        if (i % 7 == 0) {
            pose = randomPose(random);
        }
        module.slot(current, ins::PositionCartesian{}, pose);
    }
    // Without this count the test would pass even if the callback had not run.
    EXPECT_EQ(checked, 200);
}

TEST(INSPipelineTest, TheMountingTranslationShiftsThePositions) {
    ins::INSPipeline pipeline(translation(1, 2, 3));
    std::vector<ins::PositionCartesian> positions;
    pipeline.connect(
        [&positions](const ins::INSDataTransformer&, const ins::PositionCartesian& p) { positions.push_back(p); });
    // The unusable record comes first to show that it does not become the origin.
    INSData invalid = recordAt(45, 7, 0);
    invalid.position.latitude.valid = false;
    pipeline.slot(invalid);
    EXPECT_FALSE(pipeline.producer().hasOrigin());
    pipeline.slot(recordAt(45, 7, 0));
    ASSERT_EQ(positions.size(), 1u);
    // The record lies at the origin, so its own position is (0, 0, 0) and what remains is the
    // mounting translation.
    EXPECT_NEAR(positions[0].x.value, 1.0, 1e-6);
    EXPECT_NEAR(positions[0].y.value, 2.0, 1e-6);
    EXPECT_NEAR(positions[0].z.value, 3.0, 1e-6);
    // Positions leaving the pipeline carry no valid origin, unlike those taken straight from the
    // producer.
    EXPECT_FALSE(positions[0].origin.latitude.valid);
    // The same geographic point now gives zero, so the new pose applies from the next record on
    // and the origin from before is still in use.
    pipeline.setTransformation(translation(0, 0, 0));
    pipeline.slot(recordAt(45, 7, 0));
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_NEAR(positions[1].x.value, 0.0, 1e-6) << "the new pose; the origin stays";
}

struct Outputs {
    std::vector<Pose> poses;
    std::vector<estimation::VehicleState> states;
};

// Wires a new pipeline to the localization and sends one record through it. As the pipeline is new
// on each call, the record is its first and becomes its own origin. The callbacks hold a reference
// to out and are not disconnected here, so out must outlive later records fed to the same
// localization.
void feed(estimation::INSLocalization& localization, const INSData& data, Outputs& out) {
    localization.connectPose([&out](Pose p) { out.poses.push_back(p); });
    localization.connectState([&out](estimation::VehicleState s) { out.states.push_back(s); });
    ins::INSPipeline pipeline;
    pipeline.connect([&localization](const ins::INSDataTransformer& t, const ins::PositionCartesian& p) {
        localization.slotINS(t, p);
    });
    pipeline.slot(data);
}

struct BodyCase {
    const char* name;
    Eigen::Vector3d enu;
    Eigen::Vector2d body;  // x, z
};

class INSLocalizationVelocityTest : public ::testing::TestWithParam<BodyCase> {};

// At 90 degrees of yaw the vehicle faces north. A velocity to the north is forward motion, one to
// the east is sideways and appears in neither of the two components kept, and one upward goes to
// the second.
TEST_P(INSLocalizationVelocityTest, ENUVelocityBecomesBodyVelocity) {
    const BodyCase& c = GetParam();
    estimation::INSLocalization localization;
    localization.start();
    INSData data = spinning(90.0);
    data.timestamp.set(4242);
    data.velocity.x.set(c.enu.x());
    data.velocity.y.set(c.enu.y());
    data.velocity.z.set(c.enu.z());
    // A default-constructed rate is invalid, so the state must leave its angular velocity empty
    // and not report zero.
    data.angularRate = ins::AngularRate();
    Outputs out;
    feed(localization, data, out);
    // These assertions end the test early, because the lines below index the first element.
    ASSERT_EQ(out.states.size(), 1u);
    ASSERT_EQ(out.poses.size(), 1u);
    EXPECT_EQ(out.poses[0].stamp(), 4242);
    EXPECT_EQ(out.states[0].timestamp, 4242u);
    ASSERT_TRUE(out.states[0].velocity);
    EXPECT_NEAR(out.states[0].velocity->mean.x(), c.body.x(), 1e-9);
    EXPECT_NEAR(out.states[0].velocity->mean.y(), c.body.y(), 1e-9);
    EXPECT_FALSE(out.states[0].angularVelocity);
}

INSTANTIATE_TEST_SUITE_P(Velocities, INSLocalizationVelocityTest,
                         ::testing::Values(BodyCase{"east", {1, 0, 0}, {0, 0}}, BodyCase{"north", {0, 1, 0}, {1, 0}},
                                           BodyCase{"up", {0, 0, 2}, {0, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(INSLocalizationTest, StoppedOrWithoutOrientationNothingIsEmitted) {
    ScopedLogCapture log;
    estimation::INSLocalization localization;
    Outputs out;
    // A localization that was not started ignores even a good record.
    feed(localization, spinning(0.0), out);
    EXPECT_TRUE(out.poses.empty());
    // A stopped localization does not log the warning either. This has to be checked before the
    // next part, since the same capture covers the whole test and that part does produce the
    // message.
    EXPECT_FALSE(log.contains("Invalid INS data slotted"));

    estimation::INSLocalization running;
    running.start();
    INSData noOrientation = spinning(0.0);
    // Without an attitude neither a pose nor a state is emitted, and the log names the likely
    // cause.
    noOrientation.orientation = ins::OrientationENU();
    Outputs none;
    feed(running, noOrientation, none);
    EXPECT_TRUE(none.poses.empty());
    EXPECT_TRUE(none.states.empty());
    EXPECT_TRUE(log.contains("Invalid INS data slotted, not signaling pose. A possible cause of this issue is a "
                             "lack of GPS fix."));

    INSData partial = spinning(0.0);
    // One invalid axis removes the whole velocity from the state but not the other parts, so a
    // consumer has to check each optional before reading it.
    partial.velocity.z.valid = false;
    Outputs some;
    feed(running, partial, some);
    ASSERT_EQ(some.states.size(), 1u);
    EXPECT_FALSE(some.states[0].velocity) << "a partly valid velocity is left out";
    EXPECT_TRUE(some.states[0].position);
    EXPECT_TRUE(some.states[0].orientation);
    EXPECT_TRUE(some.states[0].angularVelocity);
}

}  // namespace
}  // namespace varnello::localization::redesign
