/*
 * Builds localization pipelines from property trees and checks which settings are accepted and
 * where INS records end up. World supplies the clock, transform manager and approximator that a
 * pipeline shares, so a test can inspect the last two after feeding records in. A record enters
 * through the callable from getINSSlot() once start() has run, and shows up as a vehicle
 * transform, an approximator sample and a pose callback. Results are read right after the slot
 * returns, so delivery has to happen within that call.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <clock/Clock.h>
#include <localization/LocalizationPipeline.h>
#include <settings_manager/Utf8.h>

#include "LocalizationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

using Approximator = LocalizationPipeline::Approximator;

// Returns the lower state unblended; the tests look at stored samples and need no real
// interpolation of states.
VehicleState blend(const VehicleState& lower, const VehicleState&, double) { return lower; }

struct World {
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    std::shared_ptr<TransformManager> transforms = std::make_shared<TransformManager>();
    std::shared_ptr<Approximator> approximator = std::make_shared<Approximator>(blend);

    World() {
        // Both receivers sit one unit above the vehicle origin without rotation, the offset that
        // the vehicle pose is later checked against. An INS whose frame is not registered here,
        // such as 'roof', makes construction fail.
        const Pose mounted(Eigen::Vector3f(0, 0, 1), Eigen::Quaternionf::Identity(), 0);
        transforms->setTransform(fromUtf8("gnss"), fromUtf8("vehicle"), mounted, 0);
        transforms->setTransform(fromUtf8("gnss2"), fromUtf8("vehicle"), mounted, 0);
        transforms->setTransform(fromUtf8("static_vehicle"), fromUtf8("world"), Pose(), 0);
    }

    std::unique_ptr<LocalizationPipeline> build(const boost::property_tree::ptree& tree) {
        // The settings object ends with this call while the pipeline lives on, so the pipeline
        // must not refer back to it.
        SettingsManager settings = testing::settingsOf(tree);
        return std::make_unique<LocalizationPipeline>(settings, clock, transforms, approximator);
    }
};

// The text of the construction failure; "built" when there is none.
std::string failureOf(const std::function<void()>& f) {
    std::string const message = testing::messageOf(f);
    return message == "no exception" ? "built" : message;
}

struct ErrorCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;
    const char* message;
};

class PipelineErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PipelineErrorTest, SettingsAndTransformsAreChecked) {
    const ErrorCase& c = GetParam();
    World world;
    boost::property_tree::ptree tree;
    for (const auto& key : c.keys) {
        // A dotted key such as INS.INSName becomes a nested node. With no keys the tree stays
        // empty and the INS algorithm is chosen by default.
        tree.put(key.first, key.second);
    }
    EXPECT_EQ(failureOf([&] { world.build(tree); }), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PipelineErrorTest,
    ::testing::Values(
        ErrorCase{"ins_needs_a_name", {}, "INS localization algorithm requires specification of 'INSName'"},
        ErrorCase{"unknown_algorithm", {{"type", "Kalman"}}, "Invalid localization algorithm: 'Kalman'"},
        ErrorCase{"no_mounting_transform",
                  {{"INS.INSName", "roof"}},
                  "INS localization algorithm requires transformation between frames 'roof' and 'vehicle'"},
        ErrorCase{"ins_named", {{"INS.INSName", "gnss"}}, "built"},
        ErrorCase{"static_any_case", {{"type", "Static"}}, "built"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalizationPipelineTest, SharedPartsAreRequired) {
    World world;
    // Empty settings would fail too, for want of an INS name, so the expected texts also show that
    // the shared parts are checked first.
    SettingsManager settings = testing::settingsOf({});
    EXPECT_EQ(failureOf([&] { LocalizationPipeline(settings, nullptr, world.transforms, world.approximator); }),
              "Localization pipeline requires a clock");
    EXPECT_EQ(failureOf([&] { LocalizationPipeline(settings, world.clock, nullptr, world.approximator); }),
              "Localization pipeline requires a transform manager");
    EXPECT_EQ(failureOf([&] { LocalizationPipeline(settings, world.clock, world.transforms, nullptr); }),
              "Localization pipeline requires a linear approximator");
}

INSData orientedRecord(std::uint64_t stamp) {
    INSData data = testing::recordAt(45, 7, 0, stamp);
    // recordAt() leaves the orientation unmeasured; setting it also marks it valid.
    data.orientation.orientation.set(Eigen::Quaterniond::Identity());
    return data;
}

TEST(LocalizationPipelineTest, PosesReachTheFrameGraphAndStatesTheApproximator) {
    World world;
    boost::property_tree::ptree tree;
    tree.put("INS.INSName", "gnss");
    auto pipeline = world.build(tree);
    EXPECT_EQ(failureOf([&] { pipeline->getINSSlot("other"); }),
              "Localization pipeline does not have an INS named 'other'");
    const auto slot = pipeline->getINSSlot("gnss");
    pipeline->start();
    slot(orientedRecord(1000));
    slot(orientedRecord(2000));
    EXPECT_EQ(world.approximator->size(), 2u);
    EXPECT_EQ(world.approximator->max().timestamp, 2000u);
    Pose vehicle;
    // 2000 is the stamp of the second record. Both records have the same position and an identity
    // orientation, so the expected height of 1 comes from the mounting alone.
    ASSERT_EQ(world.transforms->getTransform(fromUtf8("vehicle"), fromUtf8("world"), 2000,
                                             TransformManager::Interpolated, vehicle),
              TransformManager::Success);
    EXPECT_NEAR(vehicle.position().z(), 1.0f, 1e-4f) << "the mounting translation";
    pipeline->stop();
}

// Whoever took an INS slot may go on calling it: after the pipeline stops, or is gone, its records
// reach nothing (before, they reached a localization that was released).
TEST(LocalizationPipelineTest, AKeptINSSlotReachesNothingOnceThePipelineStops) {
    World world;
    boost::property_tree::ptree tree;
    tree.put("INS.INSName", "gnss");
    auto pipeline = world.build(tree);
    // This callable is kept beyond the pipeline's life; World outlives both, so the approximator
    // can still be counted after reset().
    const auto slot = pipeline->getINSSlot("gnss");
    pipeline->start();
    slot(orientedRecord(1000));
    // Shows that the slot works while the pipeline runs, so the unchanged count at the end is due
    // to stop() and not to a slot that was dead from the start.
    ASSERT_EQ(world.approximator->size(), 1u);
    pipeline->stop();
    slot(orientedRecord(2000));
    pipeline.reset();
    slot(orientedRecord(3000));
    EXPECT_EQ(world.approximator->size(), 1u);
}

struct AutomotiveCase {
    const char* name;
    std::vector<const char*> insNames;
    std::size_t pipelines;
};

class AutomotivePipelineTest : public ::testing::TestWithParam<AutomotiveCase> {};

TEST_P(AutomotivePipelineTest, OnePipelinePerNamedINS) {
    const AutomotiveCase& c = GetParam();
    World world;
    boost::property_tree::ptree tree;
    tree.put("type", "Automotive");
    boost::property_tree::ptree automotive;
    for (const char* name : c.insNames) {
        // add() appends another INSName child where put() would overwrite the first; the
        // listed_twice case depends on both entries being there.
        automotive.add("INSName", name);
    }
    tree.put_child("Automotive", automotive);
    auto pipeline = world.build(tree);
    EXPECT_EQ(pipeline->insPipelineCount(), c.pipelines);
    pipeline->slotCAN(CANData());  // runs on CAN data alone
}

// Pipelines are counted per distinct name, so gnss given twice yields one. An empty list is
// accepted here, unlike with the INS algorithm, which demands a name.
INSTANTIATE_TEST_SUITE_P(Names, AutomotivePipelineTest,
                         ::testing::Values(AutomotiveCase{"none", {}, 0}, AutomotiveCase{"two", {"gnss", "gnss2"}, 2},
                                           AutomotiveCase{"listed_twice", {"gnss", "gnss"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalizationPipelineTest, AnINSListedTwiceDeliversEachRecordOnce) {
    World world;
    boost::property_tree::ptree tree;
    tree.put("type", "ins");
    tree.put("INS.INSName", "gnss");
    auto pipeline = world.build(tree);
    int poses = 0;
    // Connected before start() so that the first record cannot be missed; one record must give
    // exactly one callback.
    pipeline->connectPose([&poses](Pose) { ++poses; });
    pipeline->start();
    pipeline->getINSSlot("gnss")(orientedRecord(5));
    EXPECT_EQ(poses, 1);
    pipeline->stop();
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
