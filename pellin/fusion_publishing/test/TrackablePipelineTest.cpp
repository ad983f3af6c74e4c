/*
 * Checks how single LiDAR chains and groups of them are assembled from settings, found by name,
 * stopped and fed with data. Single LiDARs are added first, because a group looks up its members
 * by name while it is built. Most tests look at which module pointers are set; the last one starts
 * the assembly and follows a member's trackables into its group's merged cloud, which arrives on
 * another thread.
 */
#include <pellin/fusion_publishing/TrackablePipeline.h>

#include "FusionTestMaps.h"

#include <settings_manager/SettingsManager.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace varnello::pellin::modules::testing {
namespace {

using Assembly = TrackablePipeline<WorldPoint>;

// The settings go in by reference; the tests declare them before the pipeline, so they outlive it.
std::unique_ptr<Assembly> assembly(SettingsManager& settings) {
    return std::make_unique<Assembly>(settings, std::make_shared<Assembly::Scheduler>(), nullptr, nullptr);
}

// Expects a failed lookup by name. The text is compared too, so an out_of_range from some other
// container does not count, and an exception of another type escapes and fails the test.
void expectMissing(const std::function<void()>& call, const std::string& what) {
    try {
        call();
        ADD_FAILURE() << what << ": no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key") << what;
    }
}

struct FrequencyWarningCase {
    const char* name;
    // Empty means that the setting is not written at all, which differs from writing an empty
    // value.
    std::string frequency;
    // Whether the LiDAR is added as part of a group. Such a chain gets no regulator, so its
    // frequency setting draws no warning.
    bool member;
    std::string warning;
};

TEST(TrackablePipelineTest, BuildsASingleLidarChainAndWarnsAboutItsFrequency) {
    const std::vector<FrequencyWarningCase> cases = {
        {"no frequency", "", false, ""},
        {"zero", "0", false, "Invalid tracker pipeline frequency of 0 Hz. Using default frequency of 10 Hz instead"},
        {"not a number", "fast", false,
         "Invalid frequency value in settings. Using default frequency of 10 Hz instead."},
        {"a member has no regulator", "5", true, ""},
    };
    for (const FrequencyWarningCase& c : cases) {
        // One capture per case, so the counts start from zero.
        ScopedLogCapture log;
        SettingsManager settings;
        if (!c.frequency.empty()) {
            settings.set<std::string>("TrackerPipeline.frequency", c.frequency);
        }
        auto pipeline = assembly(settings);
        pipeline->addSingleLidar("A", Pose(), c.member);
        const Assembly::Modules& modules = pipeline->modules("A");
        EXPECT_TRUE(modules.clusterPipeline && modules.trackerPipeline && modules.outputFilter) << c.name;
        EXPECT_FALSE(modules.multiLidarPipeline) << c.name;
        EXPECT_EQ(static_cast<bool>(modules.regulator), !c.member) << c.name;
        // Cut to "requency" to match the word with either a capital or a small first letter; it
        // also catches a frequency warning with unexpected wording.
        EXPECT_EQ(log.count("requency"), c.warning.empty() ? 0u : 1u) << c.name;
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.contains("[warn] TrackablePL: " + c.warning)) << c.name;
        }
    }
}

TEST(TrackablePipelineTest, FindsModulesByNameSingleLidarsFirst) {
    SettingsManager settings;
    auto pipeline = assembly(settings);
    pipeline->addSingleLidar("A", Pose(), true);
    pipeline->addSingleLidar("B", Pose(), true);
    // The group deliberately takes the name of a single LiDAR. The lookup of "A" further down then
    // has two candidates, and the missing multiLidarPipeline shows which one won.
    pipeline->addMultiLidar("A", {"A", "B"}, Pose());
    pipeline->addMultiLidar("AB", {"A", "B"}, Pose());
    expectMissing([&] { pipeline->modules("nope"); }, "modules");
    EXPECT_FALSE(pipeline->modules("A").multiLidarPipeline) << "the single LiDAR of the name";
    const Assembly& constant = *pipeline;
    EXPECT_TRUE(constant.modules("AB").multiLidarPipeline);
    EXPECT_FALSE(constant.modules("AB").regulator) << "useRegulator is off by default";
    // "X" is unknown, so the call throws part way through. The group's own entry exists by then
    // and remains, as the next check shows; a caller that catches the error still has "AX" in the
    // assembly.
    expectMissing([&] { pipeline->addMultiLidar("AX", {"A", "X"}, Pose()); }, "addMultiLidar");
    EXPECT_TRUE(pipeline->modules("AX").multiLidarPipeline) << "what was built before stays";
    pipeline->stop();
    // A second stop must do no harm.
    pipeline->stop();
    // The names survive the stop: the lookup returns an entry with empty pointers and does not
    // throw, so callers have to test the pointers.
    EXPECT_FALSE(pipeline->modules("AB").multiLidarPipeline) << "stop releases every module";
    EXPECT_FALSE(pipeline->modules("A").clusterPipeline);
}

TEST(TrackablePipelineTest, AGroupWithTheAdvancedClassifierFailsAndLeavesTheSettingsAsTheyWere) {
    SettingsManager settings;
    settings.set<bool>("MultiLidarPipeline.useStandardClassifier", false);
    settings.set<bool>("MultiLidarPipeline.useRegulator", true);
    settings.set<std::string>("TrackerPipeline.TrackableClassifier.minSize", "0.1");
    auto pipeline = assembly(settings);
    pipeline->addSingleLidar("A", Pose(), true);
    EXPECT_THROW(pipeline->addMultiLidar("G", {"A"}, Pose()), std::runtime_error);
    // The group's choice of classifier must not stay behind in the tracker section when building
    // fails. Left there, it would govern trackers built later from the same settings.
    EXPECT_FALSE(settings.exists("TrackerPipeline.TrackableClassifier.useStandardClassifier"));
    // The same settings and the same assembly work once the flag is changed, so the failure left
    // nothing that blocks a later group.
    settings.set<bool>("MultiLidarPipeline.useStandardClassifier", true);
    pipeline->addMultiLidar("H", {"A"}, Pose());
    EXPECT_TRUE(pipeline->modules("H").regulator);
}

TEST(TrackablePipelineTest, TheGroupRuleKeepsHeldRowsAndTakesNewStamps) {
    Map held = mapOf(1 * S, "first");
    held.insert(TrackableID(1), rowOf(1 * S, stateAt(1, 0), pointsAt({WorldPoint(1, 0, 0)})));
    Map incoming = mapOf(2 * S, "second");
    incoming.insert(TrackableID(1), rowOf(2 * S, stateAt(5, 0), pointsAt({WorldPoint(5, 0, 0)})));
    incoming.insert(TrackableID(2), rowOf(2 * S, stateAt(9, 0), pointsAt({WorldPoint(9, 0, 0)})));
    // The second argument is both input and result. Row 1 is in both maps and keeps its state and
    // points at x 1, not 5, while its stamp moves from 1 s to 2 s; row 2 is new and comes over
    // with x 9. The incoming map is emptied.
    combineHeldTrackables<World>(incoming, held);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(held).value, 2 * S);
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(held)), "second");
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(held.at(TrackableID(1))).value, 2 * S);
    EXPECT_FLOAT_EQ(stateOf(held, 1).position->mean.x(), 1.0f) << "the held row's state stays";
    EXPECT_FLOAT_EQ(pointsOf(held, 1).getSlice<WorldPoint>()[0].x, 1.0f);
    EXPECT_FLOAT_EQ(stateOf(held, 2).position->mean.x(), 9.0f) << "a new row enters whole";
    EXPECT_TRUE(incoming.empty());
}

TEST(TrackablePipelineTest, AGroupsMembersFeedItsMergeLoop) {
    SettingsManager settings;
    auto pipeline = assembly(settings);
    pipeline->addSingleLidar("A", Pose(), true);
    pipeline->addMultiLidar("G", {"A"}, Pose());
    std::mutex mutex;
    std::condition_variable merged;
    std::size_t points = 0;
    auto group = pipeline->modules("G").multiLidarPipeline;
    // Connected before start, so no merged cloud can be missed. Declared after the mutex,
    // condition and counter, it is also cut before they are destroyed.
    auto c =
        ytl::ScopedConnection(group->combinedCloudSignal_.connect([&](Assembly::MultiLidarPipelineType::Cloud cloud) {
            // The merge loop runs on a thread of its own, so the counter is shared with the test
            // and needs the lock.
            std::lock_guard<std::mutex> lock(mutex);
            points += cloud.size();
            merged.notify_all();
        }));
    pipeline->start();
    // The member's tracker emits its trackables after a correction; the group merges them.
    Map measured = mapOf(100 * MS, "A");
    core::State state = stateAt(0, 0);
    state.dimensions = BoxDimensions(0.5f, 0.5f, 1.7f);
    measured.insert(TrackableID(1), rowOf(100 * MS, state, pointsAt({WorldPoint(0, 0, 1), WorldPoint(0, 0, 1.5f)})));
    // Handed straight to the member's tracker, past the clustering, so the test needs no raw
    // cloud.
    pipeline->modules("A").trackerPipeline->tracker().slotMeasurements(measured);
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a cloud that arrives before the wait begins; a bare wait would miss
    // that notification and run into the timeout.
    EXPECT_TRUE(merged.wait_for(lock, std::chrono::seconds(20), [&] { return points > 0; }));
    // Released before stop: if stop waits for the merge thread while a callback waits for this
    // mutex, neither would get on.
    lock.unlock();
    pipeline->stop();
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
