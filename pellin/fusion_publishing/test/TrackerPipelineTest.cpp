/*
 * Tests the tracker stage of one sensor by itself. Settings are read while it is built and decide
 * on the classifier and the proximity finder. Afterwards cluster maps enter through slot, pass the
 * association and reach the tracker, which emits trackables, histories and deletions. It is all
 * done within the calling thread, so results are checked right after the call. Some tests go
 * around the association and hand measurements directly to the tracker.
 */
#include <pellin/fusion_publishing/TrackerPipeline.h>

#include "AssociationTestSupport.h"
#include "FusionTestMaps.h"

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace varnello::pellin::modules::testing {
namespace {

using TrackerPL = TrackerPipeline<WorldPoint>;

// The path manager keeps the settings inside the section "TrackerPipeline" while the constructor
// runs, so it must live until the object is built. The tests write their keys with that prefix in
// full. The scheduler is an empty weak pointer: these tests run without one.
std::unique_ptr<TrackerPL> buildTracker(SettingsManager& settings, bool warnings = true) {
    utils::SettingsPathManager section(settings, "TrackerPipeline");
    return std::make_unique<TrackerPL>(settings, ytl::SensorID("lidar"), std::weak_ptr<TrackerPL::Scheduler>(), nullptr,
                                       warnings);
}

struct ClassifierCase {
    const char* name;
    std::vector<std::pair<std::string, bool>> sections;  // section, its useStandardClassifier
    // Passed on to the constructor; false silences the deprecation warning but does not change
    // which settings are accepted.
    bool warnings;
    bool refused;
    bool deprecationWarned;
};

TEST(TrackerPipelineTest, ReadsTheClassifierSectionsAndRefusesTheAdvancedClassifier) {
    const std::vector<ClassifierCase> cases = {
        {"no classifier section", {}, true, false, false},
        {"trackable classifier, standard", {{"TrackableClassifier", true}}, true, false, false},
        {"trackable classifier, advanced", {{"TrackableClassifier", false}}, true, true, false},
        {"old classifier section only", {{"Classifier", true}}, true, false, true},
        {"old classifier section only, no warnings", {{"Classifier", true}}, false, false, false},
        {"old classifier section, advanced", {{"Classifier", false}}, true, true, true},
        {"both: only the trackable classifier counts",
         {{"Classifier", false}, {"TrackableClassifier", true}},
         true,
         false,
         false},
    };
    // The table fixes the precedence. With both sections present the old one is ignored entirely:
    // its advanced setting neither refuses nor warns. With the old one alone, the warning is
    // logged even if the build is then refused, so it has to come before the throw.
    for (const ClassifierCase& c : cases) {
        ScopedLogCapture log;
        SettingsManager settings;
        for (const auto& [section, standard] : c.sections) {
            // The first entry of a pair completes the key, for example
            // TrackerPipeline.Classifier.useStandardClassifier.
            settings.set<bool>("TrackerPipeline." + section + ".useStandardClassifier", standard);
        }
        if (c.refused) {
            try {
                buildTracker(settings, c.warnings);
                ADD_FAILURE() << c.name << ": built";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Advanced classifier enabled in settings, but this feature is not supported.")
                    << c.name;
            }
        } else {
            EXPECT_NO_THROW(buildTracker(settings, c.warnings)) << c.name;
        }
        // Checked after both branches, since a refused build can have warned as well.
        EXPECT_EQ(log.count("Classifier section in settings file is deprecated"), c.deprecationWarned ? 1u : 0u)
            << c.name;
    }
}

// A map of `count` new trackables 10 m apart, measured at time t.
Map measurementsOf(std::uint64_t t, int count) {
    Map map = mapOf(t, "lidar");
    for (int i = 0; i < count; ++i) {
        core::State state = stateAt(10.0f * static_cast<float>(i), 0);
        state.dimensions = BoxDimensions(0.5f, 0.5f, 1.7f);
        // Identifiers start at 1. The single point lies at the origin whatever the position of the
        // state; the spacing comes from the states alone.
        map.insert(TrackableID(static_cast<std::uint64_t>(i + 1)), rowOf(t, state, pointsAt({WorldPoint(0, 0, 0)})));
    }
    return map;
}

TEST(TrackerPipelineTest, BypassesTheProximityFinderFromFiftyTrackablesOn) {
    // The two sides of the limit: 49 is still searched, 50 is the first count that is not.
    for (const int count : {49, 50}) {
        DebugCapture debug;
        SettingsManager settings;
        settings.set<bool>("TrackerPipeline.TrackableProximityFinder.enable", true);
        auto pipeline = buildTracker(settings);
        EXPECT_TRUE(pipeline->proximityFinderEnabled());
        EXPECT_EQ(debug.log.count("TrackableProximityFinder has been enabled in settings. This method is "
                                  "computationally expensive and will be internally bypassed for frames containing "
                                  "over ~ 50+ trackables"),
                  1u);
        pipeline->tracker().slotMeasurements(measurementsOf(100 * MS, count));
        // The count is logged for both sizes, so the request does arrive at 50 too. What is left
        // out is the costly search, as the next check shows.
        EXPECT_EQ(debug.log.count("Sensor: lidar, Merge Request Trackable Count: " + std::to_string(count)), 1u);
        EXPECT_EQ(pipeline->mergeRequestsSearched(), count < 50 ? 1u : 0u) << count;
    }
}

TEST(TrackerPipelineTest, WithoutTheFinderSectionMergeRequestsGoNowhere) {
    DebugCapture debug;
    SettingsManager settings;
    auto pipeline = buildTracker(settings);
    EXPECT_FALSE(pipeline->proximityFinderEnabled());
    pipeline->tracker().slotMeasurements(measurementsOf(100 * MS, 3));
    // Without the section the request is not even counted, in contrast to the bypass above, which
    // logs the count and then skips the search.
    EXPECT_EQ(debug.log.count("Merge Request Trackable Count"), 0u);
    EXPECT_EQ(debug.log.count("TrackableProximityFinder has been enabled"), 0u);
}

// Builds boxes at x 0, 10, 20 and so on, in the same places for any t, so that maps of successive
// times match up as the same objects. A position variance of 0.04 is a deviation of 0.2, small
// beside the spacing of 10, which keeps neighbours from being confused.
test::ClusterMap clustersAt(std::uint64_t t, int count) {
    test::ClusterMap map(test::Header(ytl::TimeStamp(t), ytl::SensorID("lidar")));
    for (int i = 0; i < count; ++i) {
        core::State state = test::boxState(10.0f * static_cast<float>(i), 0);
        state.position->covariance = Eigen::Matrix3f::Identity() * 0.04f;
        state.heading->covariance = 0.0685f;
        test::addCluster(map, static_cast<std::uint32_t>(i + 1), state);
    }
    return map;
}

struct Outputs {
    std::vector<Map> trackables;
    std::vector<TrackerPL::History> histories;
    std::vector<std::vector<TrackableID>> deletions;
    // Declared last and so destroyed first: the callbacks are cut off before the vectors they
    // write to are gone. They hold this object's address, so an instance must not be moved.
    ytl::ScopedConnections connections;
    explicit Outputs(TrackerPL& p) {
        connections += p.connectTrackables([this](Map m) { trackables.push_back(std::move(m)); });
        connections += p.connectTrackablesHistory([this](TrackerPL::History h) { histories.push_back(std::move(h)); });
        connections +=
            p.connectDeletions([this](std::vector<TrackableID> ids) { deletions.push_back(std::move(ids)); });
    }
};

TEST(TrackerPipelineTest, TracksClusterMapsAndHonoursTheResetMark) {
    SettingsManager settings;
    auto pipeline = buildTracker(settings);
    Outputs out(*pipeline);
    pipeline->slot(clustersAt(100 * MS, 2));
    pipeline->slot(clustersAt(200 * MS, 2));
    // One output per cluster map, already from the first one on; nothing is held back until a
    // trackable is confirmed by a second sighting.
    ASSERT_EQ(out.trackables.size(), 2u);
    EXPECT_EQ(out.trackables.back().size(), 2u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(out.trackables.back()).value, 200 * MS);
    EXPECT_EQ(out.histories.size(), 2u);
    EXPECT_EQ(out.histories.back().size(), 2u);

    // Tracking may have reported deletions already, so the reset is measured against the count
    // before it.
    const std::size_t before = out.deletions.size();
    pipeline->slotReset(true);
    ASSERT_EQ(out.deletions.size(), before + 1);
    EXPECT_EQ(out.deletions.back().size(), 2u) << "a reset deletes every trackable";
    // The mark is the last correction (200 ms): maps from there on are dropped until an earlier one
    // (a replay sought back) clears it.
    pipeline->slot(clustersAt(300 * MS, 1));
    // 300 ms lies past the mark of 200 ms, so no third map came out.
    EXPECT_EQ(out.trackables.size(), 2u);
    // 150 ms lies before the mark: it clears it and is itself tracked, not just used as a signal.
    pipeline->slot(clustersAt(150 * MS, 1));
    ASSERT_EQ(out.trackables.size(), 3u);
    // One trackable, from the one cluster in this map; the two from before the reset do not
    // return.
    EXPECT_EQ(out.trackables.back().size(), 1u);
}

// A group's merge keeps each member's latest map by its sensor: a map that lost the name would
// stand in for every member's. The name holds whether or not the settings tune the tracker.
TEST(TrackerPipelineTest, EveryMapCarriesTheSensorsNameWithOrWithoutATrackerSection) {
    for (const bool trackerSection : {false, true}) {
        SettingsManager settings;
        if (trackerSection) {
            // This key is here to make the Tracker section exist. The two maps slotted below stay
            // well short of a history of 10.
            settings.set<int>("TrackerPipeline.Tracker.maxTrackableHistorySize", 10);
        }
        auto pipeline = buildTracker(settings);
        Outputs out(*pipeline);
        pipeline->slot(clustersAt(100 * MS, 2));
        pipeline->slot(clustersAt(200 * MS, 2));
        ASSERT_EQ(out.trackables.size(), 2u) << trackerSection;
        for (const Map& map : out.trackables) {
            EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(map)), "lidar")
                << trackerSection;
        }
    }
}

TEST(TrackerPipelineTest, AfterStopAMapReachesTheAssociationAndNoFurther) {
    SettingsManager settings;
    auto pipeline = buildTracker(settings);
    Outputs out(*pipeline);
    pipeline->stop();
    pipeline->slot(clustersAt(100 * MS, 2));
    EXPECT_TRUE(out.trackables.empty());
    // The association still takes the map in and keeps it as pending, but nothing downstream picks
    // it up after the stop. Slotting into a stopped pipeline therefore raises no error; the map
    // just stays there.
    EXPECT_EQ(pipeline->associationModule().pendingCount(), 1u);
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
