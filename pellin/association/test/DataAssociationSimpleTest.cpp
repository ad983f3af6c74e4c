/*
 * Checks how DataAssociationSimple pairs clusters with known trackables and what it then emits.
 * The tests build trackable and cluster maps with the shared helpers, and associate() sends them
 * through slotAssociationData and catches both emitted maps in a Result for the assertions. A
 * parameterised table covers the choice of partner. The tests after it cover the class of the
 * table's boxes, the emission without clusters, the trackables started from unmatched clusters,
 * and the second emitted map.
 */
#include <pellin/association/DataAssociationSimple.h>

#include "AssociationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace varnello::pellin::modules::test {
namespace {

using Simple = DataAssociationSimple<F>;

// One association call: the emitted maps.
struct Result {
    TrackableMap associated;
    // The second signal argument, which holds the trackables as they were passed in, matched or
    // not.
    TrackableMap given;
    // A second emission would overwrite both maps, so only this count would reveal it.
    int emissions = 0;

    // associated trackable identifier -> x of its measured position
    std::map<std::uint64_t, float> positions() const {
        std::map<std::uint64_t, float> result;
        for (const auto& row : associated) {
            // The cast picks the measured state out of the row's several bases. The position is
            // dereferenced unchecked, so every associated row has to carry one.
            result[row.first.value()] = static_cast<const MeasuredState&>(row.second).position->mean.x();
        }
        return result;
    }
};

// Relies on the signal firing inside slotAssociationData: the connection is gone by the return, so
// a later emission would leave the result empty and emissions at 0.
Result associate(Simple& simple, const TrackableMap& trackables, const ClusterMap& clusters) {
    Result result;
    // The connection has to exist before the slot runs, or the emission would be missed.
    auto connection = simple.connectAssociatedTrackables([&result](TrackableMap associated, TrackableMap given) {
        result.associated = std::move(associated);
        result.given = std::move(given);
        ++result.emissions;
    });
    simple.slotAssociationData(trackables, clusters);
    // The lambda refers to the local result while the caller's object lives on, so it must be
    // detached before this function returns.
    connection.disconnect();
    return result;
}

// One row of the matching table. Clusters without a partner are not listed in expected, so an
// empty map there means that no trackable was matched.
struct MatchCase {
    std::string name;
    std::vector<std::pair<std::uint64_t, core::State>> trackables;
    std::vector<std::pair<std::uint32_t, core::State>> clusters;
    std::map<std::uint64_t, float> expected;  // matched trackable -> x of its cluster
};

class SimpleMatchCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(SimpleMatchCases, MatchesByFootprintDistance) {
    TrackableMap trackables = trackableMap();
    for (const auto& [id, state] : GetParam().trackables) {
        addTrackable(trackables, id, state);
    }
    ClusterMap clusters = clusterMap();
    for (const auto& [id, state] : GetParam().clusters) {
        addCluster(clusters, id, state);
    }
    Simple simple;
    const Result result = associate(simple, trackables, clusters);
    std::map<std::uint64_t, float> matched;
    for (const auto& [id, x] : result.positions()) {
        // Clusters without a partner come back as new trackables, whose identifiers are not in the
        // input map, and are dropped here. This depends on fresh identifiers differing from those
        // used in the table.
        if (trackables.find(TrackableID(id)) != trackables.end()) {
            matched[id] = x;
        }
    }
    // Exact float comparison holds because the expected values repeat the cluster literals: the
    // measured x has to arrive unchanged, not blended with the trackable's own position.
    EXPECT_EQ(matched, GetParam().expected);
    // One row per cluster, matched or new: NearestPairFirst matches one of its two clusters and
    // still has to emit two rows.
    EXPECT_EQ(result.associated.size(), clusters.size());
}

const float nan = std::numeric_limits<float>::quiet_NaN();

// Small boxes measure 0.125 along x, so the gap is the centre distance minus 0.125. A centre at
// 1.625 leaves 1.5, which still matches, while 1.75 leaves 1.625, which does not. In
// NearestPairFirst the gaps are 0.875 and 0.175, so the second cluster wins although the first is
// listed earlier. The cases at a limit or a tie use binary fractions such as 0.625, which floats
// hold exactly; rounded values could tip them either way.
INSTANTIATE_TEST_SUITE_P(
    Simple, SimpleMatchCases,
    ::testing::Values(
        // Gaps of 0.5 m on both sides: equality qualifies, so the later identifier wins.
        MatchCase{
            "EqualDistanceTakesTheHigherId", {{1, small(-0.625f)}, {2, small(0.625f)}}, {{1, small(0)}}, {{2, 0.0f}}},
        MatchCase{"AtTheClassLimitMatches", {{1, small(1.625f)}}, {{1, small(0)}}, {{1, 0.0f}}},
        MatchCase{"BeyondTheClassLimitStartsNew", {{1, small(1.75f)}}, {{1, small(0)}}, {}},
        // Both overlap the cluster (distance 0): the larger overlap wins, a tie keeps the lower id.
        MatchCase{"LargerOverlapWins", {{1, small(0.08f)}, {2, small(0.02f)}}, {{1, small(0)}}, {{2, 0.0f}}},
        MatchCase{
            "EqualOverlapKeepsTheLowerId", {{1, small(0.0625f)}, {2, small(-0.0625f)}}, {{1, small(0)}}, {{1, 0.0f}}},
        // Touching boxes: distance 0 but no overlap; as near as a pair can be, so matched.
        MatchCase{"TouchingWithoutOverlapIsMatched", {{1, small(0.125f)}}, {{1, small(0)}}, {{1, 0.0f}}},
        // A person far off gives a cluster of one return, a box of no area, as does its trackable.
        MatchCase{"ABoxOfNoAreaIsMatchedWhereItLies",
                  {{1, boxState(4.0f, 0, 0, 0, 0)}},
                  {{1, boxState(4.0f, 0, 0, 0, 0)}},
                  {{1, 4.0f}}},
        // The pair of smallest distance over all clusters is matched first.
        MatchCase{"NearestPairFirst", {{1, small(1.0f)}}, {{1, small(0)}, {2, small(1.3f)}}, {{1, 1.3f}}},
        MatchCase{
            "EqualPairsGoToTheLowerCluster", {{1, small(1.0f)}}, {{1, small(0.5f)}, {2, small(1.5f)}}, {{1, 0.5f}}},
        MatchCase{"NaNNeverMatches", {{1, small(nan)}}, {{1, small(0)}}, {}},
        MatchCase{"EveryoneFindsAPartner",
                  {{1, small(0)}, {2, small(10)}},
                  {{1, small(10.2f)}, {2, small(0.2f)}},
                  {{1, 0.2f}, {2, 10.2f}}}),
    [](const auto& info) { return info.param.name; });

// Backs up the table above, whose distance limit goes by class: if small boxes counted as person
// or vehicle, its limit cases could rest on other numbers.
TEST(DataAssociationSimple, SmallBoxesAreNeitherPersonNorVehicle) {
    ClusterMap clusters = clusterMap();
    addCluster(clusters, 1, small(0));
    ClusterClassifier<F> classifier;
    const Classification c = classifier.classifyByLogic((*clusters.begin()).second, "lidar");
    EXPECT_TRUE(c.isNot(Classification::person) && c.isNot(Classification::vehicle)) << c.name();
}

// Even with nothing to associate the signal has to fire once, and the empty map still needs its
// time stamp and sensor.
TEST(DataAssociationSimple, NoClustersEmitsAnEmptyMapWithTheTrackablesHeader) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 4, small(0));
    Simple simple;
    const Result result = associate(simple, trackables, clusterMap());
    EXPECT_EQ(result.emissions, 1);
    EXPECT_EQ(result.associated.size(), 0u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(result.associated).value, 77u);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(result.associated), ytl::SensorID("lidar"));
    // Trackable 4 found no cluster, so it is missing from the first map but still present in the
    // second.
    EXPECT_EQ(result.given.size(), 1u);
}

// Clusters go in as 9, 3, 5 and have to come out as 3, 5, 9, so the order follows the cluster
// identifier and not the insertion. Each x equals its cluster's identifier, which lets the
// positions show the order.
TEST(DataAssociationSimple, NewTrackablesFollowTheCounterInClusterOrder) {
    ClusterMap clusters = clusterMap();
    addCluster(clusters, 9, small(9), ytl::TimeStamp(30));
    addCluster(clusters, 3, small(3), ytl::TimeStamp(20));
    addCluster(clusters, 5, small(5), ytl::TimeStamp(40));
    Simple simple;
    const Result result = associate(simple, trackableMap(), clusters);
    ASSERT_EQ(result.associated.size(), 3u);
    std::vector<float> xs;
    std::vector<std::uint64_t> ids;
    for (const auto& row : result.associated) {
        ids.push_back(row.first.value());
        xs.push_back(static_cast<const MeasuredState&>(row.second).position->mean.x());
        // The lowest cluster's stamp, a fresh count, the unknown class, completed variances.
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(row.second).value, 20u);
        EXPECT_EQ(static_cast<const MeasCount&>(row.second).measuredCount, 1u);
        EXPECT_EQ(static_cast<const MeasCount&>(row.second).missedCount, 0u);
        EXPECT_EQ(static_cast<const Classification&>(row.second), Classification::unknown);
        EXPECT_EQ(static_cast<const MeasuredState&>(row.second).position->covariance(0, 0), 0.04f);
        EXPECT_EQ(static_cast<const Points&>(row.second).size(), 64u);
    }
    EXPECT_EQ(xs, (std::vector<float>{3, 5, 9}));
    // Identifiers are compared with their predecessor and not with fixed numbers, because the
    // counter's starting value is not assumed here.
    EXPECT_EQ(ids[1], TrackableID::successor(ids[0]));
    EXPECT_EQ(ids[2], TrackableID::successor(ids[1]));
}

// Trackable 1 is matched at a distance of 0.05 and trackable 2, 20 away, is not. The first map
// therefore holds one row and the second both.
TEST(DataAssociationSimple, SecondArgumentIsTheUnchangedTrackableMap) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, small(0));
    addTrackable(trackables, 2, small(20));
    ClusterMap clusters = clusterMap();
    addCluster(clusters, 1, small(0.05f));
    Simple simple;
    const Result result = associate(simple, trackables, clusters);
    EXPECT_EQ(result.given.size(), 2u);
    // Trackable 1 was matched, yet its copy here must still show the old count of 7, so an update
    // must not leak into the second map.
    EXPECT_EQ(static_cast<const MeasCount&>(result.given.at(TrackableID(1))).measuredCount, 7u);
    EXPECT_EQ(result.associated.size(), 1u);
    EXPECT_NE(result.associated.find(TrackableID(1)), result.associated.end());
}

}  // namespace
}  // namespace varnello::pellin::modules::test
