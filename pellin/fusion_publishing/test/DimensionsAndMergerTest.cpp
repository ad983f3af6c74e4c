/*
 * Checks two stages that work on trackables: the one that moves a box towards its measured size,
 * and the one that keeps only merge groups whose members move alike. The rules are held in tables
 * of named cases, and the name is printed on failure. Other tests drive the slots themselves, to
 * check what is emitted, skipped or thrown.
 */
#include <pellin/fusion_publishing/TrackableDimensionsUpdater.h>
#include <pellin/fusion_publishing/TrackableKinematicsMerger.h>

#include "FusionTestMaps.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnello::pellin::modules::testing {
namespace {

// One step of the rule: the box before, the measured box and the box expected after, under the
// case's own settings.
struct DimensionsCase {
    const char* name;
    Classification classification;
    BoxDimensions current, measured, expected;
    DimensionsUpdaterSettings settings;
};

// The tolerance is tight: near 4.2 neighbouring floats are about 4.8e-7 apart, so a result may be
// off by two steps at most.
void expectBox(const BoxDimensions& expected, const BoxDimensions& actual, const std::string& what) {
    EXPECT_NEAR(actual.length, expected.length, 1e-6f) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-6f) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-6f) << what;
    EXPECT_NEAR(actual.anchor.x, expected.anchor.x, 1e-6f) << what;
    EXPECT_NEAR(actual.anchor.y, expected.anchor.y, 1e-6f) << what;
    EXPECT_NEAR(actual.anchor.z, expected.anchor.z, 1e-6f) << what;
}

using Anchor = ytl::Cart<float, frames::Trackable>;

TEST(TrackableDimensionsUpdaterTest, MovesBoxesByTheRulesOfTheirClass) {
    const DimensionsUpdaterSettings defaults;
    DimensionsUpdaterSettings shrinking;
    // Only the shrinking sensitivity differs from the defaults, under which a vehicle does not
    // shrink.
    shrinking.shrinkingVehicleSensitivity = 0.5f;
    // Default steps are a fifth of the difference: length 4 measured as 5 gives 4.2. Each anchor
    // axis moves by the same fraction as its size, so the vehicle's y anchor stays while its width
    // is held. For the capped person, 0.7 towards 1.0 would reach 0.76 but stops at 0.75; that is
    // 0.05 of 0.3, a sixth, so the anchor goes a sixth of 0.3, to 0.05. A person already above the
    // cap makes no such way, and the anchor stays.
    const std::vector<DimensionsCase> cases = {
        {"vehicle grows by 20 % of the difference and does not shrink", Classification::vehicle,
         BoxDimensions(4, 2, 1.5f, Anchor(1, 1, 1)), BoxDimensions(5, 1, 1.5f, Anchor(2, 0, 1)),
         BoxDimensions(4.2f, 2, 1.5f, Anchor(1.2f, 1, 1)), defaults},
        {"vehicle shrinks with its own sensitivity", Classification::vehicle, BoxDimensions(4, 2, 2, Anchor(0, 0, 0)),
         BoxDimensions(2, 2, 2, Anchor(2, 0, 0)), BoxDimensions(3, 2, 2, Anchor(1, 0, 0)), shrinking},
        {"person capped at the maximum size, anchor by the fraction reaching it", Classification::person,
         BoxDimensions(0.7f, 0.5f, 1.7f, Anchor(0, 0, 0)), BoxDimensions(1.0f, 0.5f, 1.8f, Anchor(0.3f, 0, 0.1f)),
         BoxDimensions(0.75f, 0.5f, 1.72f, Anchor(0.05f, 0, 0.02f)), defaults},
        {"person below the cap moves by the sensitivity", Classification::person,
         BoxDimensions(0.4f, 0.4f, 1.7f, Anchor(0, 0, 0)), BoxDimensions(0.6f, 0.4f, 1.7f, Anchor(0.5f, 0, 0)),
         BoxDimensions(0.44f, 0.4f, 1.7f, Anchor(0.1f, 0, 0)), defaults},
        {"person above the cap measured the same: cut to the cap, anchor kept", Classification::person,
         BoxDimensions(0.9f, 0.5f, 1.7f, Anchor(0.2f, 0, 0)), BoxDimensions(0.9f, 0.5f, 1.7f, Anchor(0.8f, 0, 0)),
         BoxDimensions(0.75f, 0.5f, 1.7f, Anchor(0.2f, 0, 0)), defaults},
        {"person above the cap measured larger: cut to the cap, anchor kept", Classification::person,
         BoxDimensions(0.9f, 0.5f, 1.7f, Anchor(0.2f, 0, 0)), BoxDimensions(1.5f, 0.5f, 1.7f, Anchor(0.8f, 0, 0)),
         BoxDimensions(0.75f, 0.5f, 1.7f, Anchor(0.2f, 0, 0)), defaults},
        {"other classes move all six values", Classification::unknown, BoxDimensions(1, 1, 1, Anchor(0, 0, 0)),
         BoxDimensions(2, 0, 3, Anchor(1, -1, 2)), BoxDimensions(1.2f, 0.8f, 1.4f, Anchor(0.2f, -0.2f, 0.4f)),
         defaults},
    };
    for (const DimensionsCase& c : cases) {
        expectBox(c.expected, updatedDimensions(c.current, c.measured, c.classification, c.settings), c.name);
    }
}

// Covers the three ways the two inputs can overlap: identifier 1 is in both, 2 only among the
// trackables and 9 only among the measurements.
TEST(TrackableDimensionsUpdaterTest, GivesNewTrackablesTheMeasuredBoxAndEmitsEveryRow) {
    TrackableDimensionsUpdater updater;
    ClassifiedStates emitted;
    int emissions = 0;
    auto c = ytl::ScopedConnection(updater.connect([&](ClassifiedStates states) {
        emitted = std::move(states);
        ++emissions;
    }));
    core::State measured = stateAt(0, 0);
    // The length of 1.0 lies above the 0.75 at which the table cuts a person, so the check below
    // can tell whether a first box is capped.
    measured.dimensions = BoxDimensions(1.0f, 1.0f, 1.8f);
    Map measurements = mapOf(1, "lidar");
    measurements.insert(TrackableID(1), rowOf(1, measured, Points()));
    measurements.insert(TrackableID(9), rowOf(1, measured, Points()));  // no such trackable: skipped
    ClassifiedStates trackables;
    // stateAt sets no dimensions, so this trackable has no box to move from and takes the measured
    // one whole.
    trackables.insert(TrackableID(1), ytl::Compound<MeasuredState, Classification>(
                                          MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")),
                                                        TrackableState(stateAt(0, 0))),
                                          Classification::person));
    // Has no measurement, yet must still be emitted, and without a box.
    trackables.insert(TrackableID(2), ytl::Compound<MeasuredState, Classification>(
                                          MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")),
                                                        TrackableState(stateAt(5, 0))),
                                          Classification::person));
    updater.slot(measurements, trackables);
    ASSERT_EQ(emissions, 1);
    // Two rows: the unmeasured trackable is kept and the measurement of 9 adds none.
    ASSERT_EQ(emitted.size(), 2u);
    const core::State& first =
        static_cast<const TrackableState&>(static_cast<const MeasuredState&>(emitted.at(TrackableID(1))));
    ASSERT_TRUE(first.dimensions);
    EXPECT_FLOAT_EQ(first.dimensions->length, 1.0f) << "no cap at the first step";
    EXPECT_FALSE(
        static_cast<const TrackableState&>(static_cast<const MeasuredState&>(emitted.at(TrackableID(2)))).dimensions);
}

// The velocity points along x whatever the heading, so a case can set the two against each other.
core::State moving(float x, float speed, float heading) {
    core::State state = stateAt(x, 0, heading);
    state.velocity = Gaussian<float, 3>{Eigen::Vector3f(speed, 0, 0), Eigen::Matrix3f::Identity()};
    return state;
}

// The members become the rows of one group; kept says whether that group is expected to come out.
struct MergerCase {
    const char* name;
    std::vector<core::State> members;
    bool kept;
};

TEST(TrackableKinematicsMergerTest, KeepsGroupsWhoseEveryPairMovesAlike) {
    // Left as constructed, for the case in which there is nothing to compare.
    core::State bare;
    // These two are half a unit apart, a distance other cases accept, so only the heading
    // difference of 1 can reject them.
    core::State headed = stateAt(0, 0, 0.0f);
    core::State turned = stateAt(0.5f, 0, 1.0f);
    // Each rejected pair differs from an accepted one in one respect: speeds 5 and 6 pass but 3
    // and 7 do not, and a gap of 0.5 passes but 3 does not. In the group of three the first two
    // members would pass by themselves, so the case fails if only neighbouring or leading pairs
    // are tested for acceptance. A group of one is dropped although it has no pair that could
    // fail.
    const std::vector<MergerCase> cases = {
        {"a group of one", {moving(0, 5, 0)}, false},
        {"close and fast alike", {moving(0, 5, 0), moving(0.5f, 6, 0)}, true},
        {"close but both slow", {moving(0, 1.5f, 0), moving(0.5f, 1.5f, 0)}, false},
        {"close, fast, speeds too different", {moving(0, 3, 0), moving(0.5f, 7, 0)}, false},
        {"far apart", {moving(0, 5, 0), moving(3, 5, 0)}, false},
        {"positions only", {stateAt(0, 0), stateAt(0.5f, 0)}, true},
        {"headings too different without velocity", {headed, turned}, false},
        {"velocity decides, the heading is not tested", {moving(0, 5, 0), moving(0.5f, 5, 2.0f)}, true},
        {"no data at all passes", {bare, bare}, true},
        {"a group of three fails on one pair", {moving(0, 5, 0), moving(0.5f, 5, 0), moving(0.2f, 1, 0)}, false},
    };
    for (const MergerCase& c : cases) {
        TrackableKinematicsMerger merger;
        std::vector<TrackableGroups> emitted;
        auto connection =
            ytl::ScopedConnection(merger.connect([&](const TrackableGroups& g) { emitted.push_back(g); }));
        Map map = mapOf(1, "lidar");
        std::vector<TrackableID> group;
        // Identifiers start at 1 and follow the order of the members, in the map and in the group
        // alike.
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            map.insert(TrackableID(i + 1), rowOf(1, c.members[i], Points()));
            group.push_back(TrackableID(i + 1));
        }
        merger.slot(TrackableGroups{group}, map);
        EXPECT_EQ(emitted.size(), c.kept ? 1u : 0u) << c.name << ": an empty list is not emitted";
        // The expectation above does not end the test, so the list is checked again before its
        // first element is read.
        if (c.kept && !emitted.empty()) {
            EXPECT_EQ(emitted[0], TrackableGroups{group}) << c.name;
        }
    }
}

// A group naming an absent trackable is an error here, whereas the dimensions updater skips an
// unknown identifier.
TEST(TrackableKinematicsMergerTest, AMissingMemberFailsWithTheMapsOwnError) {
    TrackableKinematicsMerger merger;
    Map map = mapOf(1, "lidar");
    map.insert(TrackableID(1), rowOf(1, stateAt(0, 0), Points()));
    EXPECT_THROW(merger.slot(TrackableGroups{{TrackableID(1), TrackableID(2)}}, map), std::out_of_range);
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
