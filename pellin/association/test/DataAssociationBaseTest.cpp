/*
 * Checks the parts that data associations share: the limits and distances chosen by class, the
 * default variances, the loading of settings and the numbering of new trackables. The tests call
 * free functions or a subclass whose association step does nothing, so no cluster maps or signals
 * are involved. Settings start as a property tree, which associationSettings wraps for the
 * readers; a refused value has to show up both as an exception and as a log line. The last test
 * draws on a counter shared by the whole process, so it compares identifiers with the clock or
 * with one another instead of with fixed numbers.
 */
#include <pellin/association/DataAssociationBase.h>
#include <pellin/association/TrackableIds.h>
#include <logging_manager/testing/LogCapture.h>

#include "AssociationTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

#include <stdexcept>
#include <string>

namespace varnello::pellin::modules::test {
namespace {

// The base with a do-nothing association, to reach the shared parts.
class Association : public DataAssociationBase<F> {
public:
    // Has to be overridden for the class to be instantiated here, but stays empty: the tests use
    // the inherited settings, distances and identifiers and do not run a cycle.
    void slotAssociationData(TrackableMap, ClusterMap) override {}
};

// One row of the table below. The name becomes the suffix of the generated test's name, so it has
// to be unique and made of letters, digits or underscores, as GoogleTest demands.
struct LimitsCase {
    std::string name;
    Classification classification;
    AssociationLimits expected;
};

class AssociationLimitsCases : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(AssociationLimitsCases, FollowTheClass) {
    // The eight values differ from one another and from the fixed limits 1.5, 4.0, 1.0 and 0.1, so
    // a limit taken from the wrong class or the wrong field cannot pass by coincidence.
    AssociationSettings settings;
    settings.maxAssociationDistancePerson = 1.1f;
    settings.maxAssociationRadiusPerson = 2.1f;
    settings.maxMergeClusterAssociationDistancePerson = 0.31f;
    settings.minIOUCostPerson = 0.11f;
    settings.maxAssociationDistanceVehicle = 2.2f;
    settings.maxAssociationRadiusVehicle = 5.2f;
    settings.maxMergeClusterAssociationDistanceVehicle = 2.3f;
    settings.minIOUCostVehicle = 0.12f;
    const AssociationLimits limits = associationLimits(settings, GetParam().classification);
    const AssociationLimits& expected = GetParam().expected;
    // Exact comparison of floats is right here because the limits are handed through without
    // arithmetic.
    EXPECT_EQ(limits.maxAssociationDistance, expected.maxAssociationDistance);
    EXPECT_EQ(limits.maxAssociationRadius, expected.maxAssociationRadius);
    EXPECT_EQ(limits.maxMergeClusterAssociationDistance, expected.maxMergeClusterAssociationDistance);
    EXPECT_EQ(limits.minIOUCost, expected.minIOUCost);
}

// The expected limits stand in the order association distance, association radius, merge distance,
// overlap cost. A class with both the person and the vehicle bit gets the person limits, so the
// person check has to come first. Unknown and none get fixed limits that the settings above do not
// influence.
INSTANTIATE_TEST_SUITE_P(
    Base, AssociationLimitsCases,
    ::testing::Values(LimitsCase{"Person", Classification::person, {1.1f, 2.1f, 0.31f, 0.11f}},
                      LimitsCase{"Vehicle", Classification::vehicle, {2.2f, 5.2f, 2.3f, 0.12f}},
                      LimitsCase{"PassengerIsVehicle", Classification::passengerVehicle, {2.2f, 5.2f, 2.3f, 0.12f}},
                      LimitsCase{"PersonWinsOverVehicle",
                                 Classification(Classification::person.to_ulong() | Classification::vehicle.to_ulong()),
                                 {1.1f, 2.1f, 0.31f, 0.11f}},
                      LimitsCase{"UnknownIsFixed", Classification::unknown, {1.5f, 4.0f, 1.0f, 0.1f}},
                      LimitsCase{"NoneIsFixed", Classification::none, {1.5f, 4.0f, 1.0f, 0.1f}}),
    [](const auto& info) { return info.param.name; });

TEST(DataAssociationBase, DistanceByClassAndOption) {
    // The boxes share 0.5 of their area and cover 1.5 together, hence the overlap of 1/3. With the
    // option on, persons cost the distance of the centroids less 0.75, here 0.5 - 0.75 = -0.25;
    // with it off, the overlap is subtracted instead, 0.5 - 1/3. A negative cost is therefore a
    // regular result, not an error value.
    Association association;
    // Overlapping 1 x 1 boxes 0.5 m apart: overlap 1/3.
    const core::State a = boxState(0, 0);
    const core::State b = boxState(0.5f, 0);
    const double overlap = a.overlap(b);
    ASSERT_NEAR(overlap, 1.0 / 3.0, 1e-6);
    EXPECT_DOUBLE_EQ(association.distance(a, b, true, Classification::person), -0.25);
    EXPECT_DOUBLE_EQ(association.distance(a, b, false, Classification::person), 0.5 - overlap);
    EXPECT_DOUBLE_EQ(association.distance(a, b, true, Classification::vehicle), a.distance(b) - overlap);
    // Centres 3 m apart leave a gap of 3 - 0.5 - 0.5 = 2 m between the footprints, and there is no
    // overlap to subtract. The size of 0.75 passed to trackableDistanceOf counts for the person
    // but leaves the cost of the unknown class at 2.0.
    const core::State far = boxState(3, 0);
    EXPECT_DOUBLE_EQ(association.distance(a, far, true, Classification::unknown), 2.0);
    EXPECT_DOUBLE_EQ(association.trackableDistanceOf(a, Classification::person, b, 0.75), -0.25);
    EXPECT_DOUBLE_EQ(association.trackableDistanceOf(a, Classification::unknown, far, 0.75), 2.0);
}

TEST(DataAssociationBase, DefaultVariancesOnlyCompleteZeroEntries) {
    AssociationSettings settings;
    core::State allZero = boxState(0, 0);
    applyDefaultMeasurementVariances(settings, allZero);
    EXPECT_EQ(allZero.position->covariance.diagonal(), Eigen::Vector3f(0.04f, 0.04f, 0.04f));
    EXPECT_EQ(allZero.heading->covariance, 0.0685f);
    core::State partial = boxState(0, 0);
    // One non-zero variance marks the whole position covariance as measured: x and y stay 0 and
    // are not raised to 0.04. The heading is judged separately from the position.
    partial.position->covariance(2, 2) = 0.2f;
    partial.heading->covariance = 0.5f;
    applyDefaultMeasurementVariances(settings, partial);
    EXPECT_EQ(partial.position->covariance.diagonal(), Eigen::Vector3f(0, 0, 0.2f));
    EXPECT_EQ(partial.heading->covariance, 0.5f);
}

TEST(DataAssociationBase, LoadsKeysAndRejectsNegativeDistances) {
    boost::property_tree::ptree tree;
    tree.put("TrackerPipeline.DataAssociation.maxAssociationDistanceVehicle", 3.5);
    tree.put("TrackerPipeline.DataAssociation.maxTrackableMergeRadius", 0.5);
    tree.put("TrackerPipeline.DataAssociation.MahalanobisDistance.useMahalanobisDistance", true);
    tree.put("TrackerPipeline.use_timestamp_in_id", true);
    Association association;
    SettingsManager settings = associationSettings(tree);
    association.loadSettings(settings, "lidar");
    EXPECT_EQ(association.settings().maxAssociationDistanceVehicle, 3.5f);
    EXPECT_EQ(association.settings().maxTrackableMergeRadius, 0.5f);
    EXPECT_TRUE(association.settings().useMahalanobisDistance);
    EXPECT_TRUE(association.useTimestampInId());
    EXPECT_EQ(settings.path(), SettingsManager(settings).path());

    // The same association loads a second time, so a value still at its first setting shows how
    // far the failing load got. The vehicle distance stays 3.5 although the tree now says 9, while
    // the person radius has already changed to 3.0: a refused load does not roll back what it read
    // before.
    tree.put("TrackerPipeline.DataAssociation.maxAssociationRadiusPerson", 3.0);
    tree.put("TrackerPipeline.DataAssociation.maxAssociationDistancePerson", -1);
    tree.put("TrackerPipeline.DataAssociation.maxAssociationDistanceVehicle", 9);
    SettingsManager bad = associationSettings(tree);
    ScopedLogCapture log;
    try {
        association.loadSettings(bad, "lidar");
        FAIL() << "a negative distance was accepted";
    } catch (const std::runtime_error& e) {
        // A result of 0 from rfind with start 0 means that the message begins with this text; more
        // may follow it.
        EXPECT_EQ(std::string(e.what()).rfind("Invalid data association distance person of -1", 0), 0u) << e.what();
    }
    EXPECT_TRUE(log.contains("Invalid data association distance person of -1"));
    EXPECT_EQ(association.settings().maxAssociationRadiusPerson, 3.0f);     // read before the check
    EXPECT_EQ(association.settings().maxAssociationDistanceVehicle, 3.5f);  // never reached
}

// A refusal names the value it refused, in a form that reads back as that value.
TEST(DataAssociationBase, RefusalsNameTheRefusedValue) {
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        const char* message;
    };
    // The values are those that common renderings spoil: six fixed decimals would turn -1e-7 into
    // -0.000000, and six significant digits would turn -1234567.5 into -1.23457e+06. Likewise -0.1
    // has to come back without the trailing digits of its nearest float. Unlike the test above,
    // this one compares the entire message.
    for (const Case& c :
         {Case{"tiny", "maxAssociationDistancePerson", "-1e-7", "Invalid data association distance person of -1e-07"},
          Case{"whole", "maxAssociationDistancePerson", "-1", "Invalid data association distance person of -1"},
          Case{"tenth", "maxAssociationDistanceVehicle", "-0.1", "Invalid data association distance vehicle of -0.1"},
          Case{"large", "maxAssociationDistanceVehicle", "-1234567.5",
               "Invalid data association distance vehicle of -1234567.5"}}) {
        // A fresh tree per case holds a single key, so the refusal can only concern that value.
        boost::property_tree::ptree tree;
        tree.put(std::string("TrackerPipeline.DataAssociation.") + c.key, c.value);
        SettingsManager settings = associationSettings(tree);
        AssociationSettings loaded;
        ScopedLogCapture log;
        try {
            loadAssociationSettings(loaded, settings, Logger());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        EXPECT_TRUE(log.contains(c.message)) << c.name;
    }
}

TEST(DataAssociationBase, DeprecatedClassifierSectionWarnsOnlyTheMultiLidarPipeline) {
    const std::string warning = "Classifier section in settings file is deprecated";
    struct Case {
        const char* name;
        bool withTrackableClassifier;
        const char* sensor;
        bool warns;
    };
    // The warning needs two things at once: the sensor bears the name of the multi-lidar pipeline
    // ("fused"), and there is no TrackableClassifier section. The second case breaks the first
    // condition, the third case the second.
    for (const Case& c : {Case{"multi", false, "fused", true}, Case{"single", false, "lidar", false},
                          Case{"both sections", true, "fused", false}}) {
        boost::property_tree::ptree tree;
        tree.put("MultiLidarPipeline.name", "fused");
        tree.put("TrackerPipeline.Classifier.minPersonHeight", 1.0);
        if (c.withTrackableClassifier) {
            tree.put("TrackerPipeline.TrackableClassifier.minPersonHeight", 1.0);
        }
        SettingsManager settings = associationSettings(tree);
        // The capture has to be open before loadSettings runs, since the warning is written during
        // the load.
        ScopedLogCapture log;
        Association association;
        association.loadSettings(settings, c.sensor);
        EXPECT_EQ(log.contains(warning), c.warns) << c.name;
    }
}

// The readers other callers (settings conversion, remote settings calls) reuse: what they find,
// and a cursor they leave where it was.
TEST(AssociationReaders, ReadTheRootSectionsAndLeaveTheCursor) {
    boost::property_tree::ptree tree;
    tree.put("MultiLidarPipeline.name", "fused");
    tree.put("TrackerPipeline.use_timestamp_in_id", true);
    tree.put("TrackerPipeline.DataAssociation.dataAssociationType", "optimal");
    tree.put("TrackerPipeline.DataAssociation.useIOU", false);
    tree.put("TrackerPipeline.TrackableClassifier.minPersonHeight", 1.25);
    SettingsManager settings = associationSettings(tree);
    const std::string cursor = settings.path();
    ScopedLogCapture log;

    const AssociationModuleSettings module = readAssociationModuleSettings(settings, "fused");
    EXPECT_EQ(module.method, AssociationMethod::optimal);
    EXPECT_FALSE(module.useIou);
    EXPECT_TRUE(module.multiLidar);
    // The same tree read for another sensor name: multiLidar depends on the name matching
    // MultiLidarPipeline.name, not on the section being there.
    EXPECT_FALSE(readAssociationModuleSettings(settings, "lidar").multiLidar);

    const AssociationRootSettings root =
        readAssociationRootSettings(settings, "fused", ClassifierSettings{}, ClassifierSettings{}, Logger());
    EXPECT_TRUE(root.useTimestampInId);
    // A classifier is filled in when its section exists in the tree and stays empty otherwise, so
    // a caller can tell a missing section from one that repeats the defaults.
    ASSERT_TRUE(root.trackableClassifier.has_value());
    EXPECT_FLOAT_EQ(root.trackableClassifier->settings.minPersonHeight, 1.25f);
    EXPECT_FALSE(root.clusterClassifier.has_value());
    // Compared after the module and root readers have run, so a reader that moved into a section
    // and did not come back would show here.
    EXPECT_EQ(settings.path(), cursor);
}

TEST(TrackableIds, TimestampedCountRestartsOnlyWhenTheClockMovesOn) {
    // An identifier holds the second in its upper 32 bits and a running count in the lower 32.
    // Second 7 starts at 7 * 2^32 = 30064771072, the next two identifiers add 1 and 2, and second
    // 8 starts again with a count of 0.
    const std::uint64_t second7 = std::uint64_t(7) << 32;
    EXPECT_EQ(timestampedSuccessor(0, 7), second7);
    EXPECT_EQ(timestampedSuccessor(second7, 7), second7 + 1);
    EXPECT_EQ(timestampedSuccessor(second7 + 1, 7), second7 + 2);
    EXPECT_EQ(timestampedSuccessor(second7 + 2, 8), std::uint64_t(8) << 32);
    // The clock stepped back: keep counting rather than repeat identifiers still alive.
    EXPECT_EQ(timestampedSuccessor(second7 + 2, 6), second7 + 3);
}

TEST(TrackableIds, ProcessCountersNumberNewTrackables) {
    // The counter is the process's, and the real clock draws below: each run takes seconds a day
    // ahead of the clock and of the previous run.
    static std::uint64_t run = 0;
    // 100000 s is a little more than a day (86400 s). The 10 s between runs exceed the one second
    // by which this test moves the counter on, so a repeated run in the same process again finds
    // its second unused and a count starting afresh.
    const auto clock = std::chrono::system_clock::now().time_since_epoch();
    const std::uint64_t second =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(clock).count()) -
        TRACKABLE_ID_EPOCH + 100000 + 10 * run++;
    const std::uint64_t now = TRACKABLE_ID_EPOCH + second;
    const TrackableID first = nextTimestampedTrackableId(now);
    const TrackableID next = nextTimestampedTrackableId(now);
    EXPECT_EQ(first.value() >> 32, second);
    EXPECT_EQ(next.value(), first.value() + 1);
    EXPECT_EQ(nextTimestampedTrackableId(now + 1).value(), (second + 1) << 32);
    // Asking for the earlier second once the counter has moved to the later one must still give a
    // larger identifier, so uniqueness takes precedence over an exact time.
    EXPECT_GT(nextTimestampedTrackableId(now).value(), (second + 1) << 32);

    Association association;
    const TrackableID a = association.newTrackableId();
    const TrackableID b = association.newTrackableId();
    EXPECT_EQ(b.value(), TrackableID::successor(a.value()));
    // The option takes effect from the next identifier on; a non-zero upper half shows that a
    // second went into it.
    association.setUseTimestampInId(true);
    EXPECT_GT(association.newTrackableId().value() >> 32, 0u);
}

}  // namespace
}  // namespace varnello::pellin::modules::test
