#include <pellin/association/DataAssociationOptimal.h>
#include <logging_manager/testing/LogCapture.h>

#include "AssociationTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace varnello::pellin::modules::test {
namespace {

using Optimal = DataAssociationOptimal<F>;
using Component = Optimal::Component;

TrackableMap trackableMap() { return TrackableMap(Header(ytl::TimeStamp(77), ytl::SensorID("lidar"))); }
ClusterMap clusterMap() { return ClusterMap(Header(ytl::TimeStamp(78), ytl::SensorID("lidar"))); }
core::State small(float x, float y = 0) { return boxState(x, y, 0.125f, 0.125f, 0.125f); }

// x of the measured position per row
std::map<std::uint64_t, float> positions(const TrackableMap& map) {
    std::map<std::uint64_t, float> result;
    for (const auto& row : map) {
        result[row.first.value()] = static_cast<const MeasuredState&>(row.second).position->mean.x();
    }
    return result;
}

TEST(DataAssociationOptimal, IsolatedClustersWithoutTrackablesAllStartTrackables) {
    ClusterMap clusters = clusterMap();
    for (std::uint32_t i = 1; i <= 25; ++i) {
        addCluster(clusters, i, small(10.0f * i));
    }
    Optimal optimal;
    const TraceLevel trace;
    ScopedLogCapture log;
    const Cycle cycle = runCycle(optimal, trackableMap(), clusters);
    EXPECT_EQ(log.count("Kd-tree required for splitting"), 25u);
    EXPECT_TRUE(log.contains("unmatched clusters: 25, unmatched trackables: 0, associated and new trackables: 25"));
    EXPECT_EQ(cycle.associated.size(), 25u);
    ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
    EXPECT_EQ(cycle.splitAndMerged.front().size(), 25u);
}

TEST(DataAssociationOptimal, EmptyClusterMapEmitsOnlyTheAssociation) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, small(0));
    Optimal optimal;
    const Cycle cycle = runCycle(optimal, trackables, clusterMap());
    EXPECT_EQ(cycle.emissions, 1);
    EXPECT_EQ(cycle.associated.size(), 0u);
    EXPECT_TRUE(cycle.splitAndMerged.empty());
}

TEST(DataAssociationOptimal, NeighboursLieWithinTheSquaredBound) {
    struct Case {
        const char* name;
        float distance;
        bool matched;
    };
    for (const Case& c : {Case{"1.9 m", 1.9f, true}, Case{"2.1 m", 2.1f, false}}) {
        TrackableMap trackables = trackableMap();
        addTrackable(trackables, 1, boxState(0, 0, 2.0f, 2.0f, 1.0f));
        ClusterMap clusters = clusterMap();
        addCluster(clusters, 1, boxState(c.distance, 0, 2.0f, 2.0f, 1.0f));
        Optimal optimal;
        const TraceLevel trace;
        ScopedLogCapture log;
        const Cycle cycle = runCycle(optimal, trackables, clusters);
        EXPECT_EQ(cycle.associated.size(), 1u) << c.name;
        EXPECT_EQ(keys(cycle.associated).count(1), c.matched ? 1u : 0u) << c.name;
        EXPECT_EQ(log.contains("greedy components: 1"), c.matched) << c.name;
        EXPECT_EQ(log.contains("unmatched clusters: 1, unmatched trackables: 1"), !c.matched) << c.name;
    }
}

TEST(DataAssociationOptimal, ChainFormsOneMunkresComponent) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, small(0));
    addTrackable(trackables, 2, small(3));
    ClusterMap clusters = clusterMap();
    addCluster(clusters, 1, small(1.5f));
    addCluster(clusters, 2, small(4.5f));
    Optimal optimal;
    const TraceLevel trace;
    ScopedLogCapture log;
    const Cycle cycle = runCycle(optimal, trackables, clusters);
    EXPECT_TRUE(log.contains("munkres components: 1, greedy components: 0"))
        << ::testing::PrintToString(log.messages());
    // Gaps of 1.375 pass the 1.5 gate: each cluster goes to its nearer trackable.
    EXPECT_EQ(positions(cycle.associated), (std::map<std::uint64_t, float>{{1, 1.5f}, {2, 4.5f}}));
}

TEST(DataAssociationOptimal, ClusterAmongPersonsIsRemade) {
    struct Case {
        const char* name;
        float extent;
        Classification second;
        bool remade;
    };
    for (const Case& c : {Case{"two persons", 1.2f, Classification::person, true},
                          Case{"a vehicle among them", 1.2f, Classification::vehicle, false},
                          Case{"small cluster", 0.9f, Classification::person, false}}) {
        TrackableMap trackables = trackableMap();
        addTrackable(trackables, 1, boxState(-0.3f, 0, 0.5f, 0.5f, 1.7f), Classification::person);
        addTrackable(trackables, 2, boxState(0.3f, 0, 0.5f, 0.5f, 1.7f), c.second);
        ClusterMap clusters = clusterMap();
        addCluster(clusters, 1, boxState(0, 0, c.extent, 0.5f, 1.7f));
        Optimal optimal;
        ytl::detail::clusterIdCounter.store(100);  // the re-made cluster draws 101
        const Cycle cycle = runCycle(optimal, trackables, clusters);
        ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
        const ClusterMap& after = cycle.splitAndMerged.front();
        ASSERT_EQ(after.size(), 1u) << c.name;
        EXPECT_EQ((*after.begin()).first.value, c.remade ? 101u : 1u) << c.name;
    }
}

// Components handed to the solver directly: C1 at gap 0.1 from T1, C2 and T2 at gap 1.4 from T1
// and C1, no edge C2-T2.
struct ComponentFixture : ::testing::Test {
    TrackableMap trackables = trackableMap();
    ClusterMap clusters = clusterMap();
    TrackableMap output = trackableMap();
    Optimal optimal;

    ComponentFixture() {
        addTrackable(trackables, 1, small(0));
        addTrackable(trackables, 2, small(1.75f));
        addCluster(clusters, 1, small(0.225f));
        addCluster(clusters, 2, small(-1.525f));
    }
    static Component cross() {
        Component component;
        component.clusters[ytl::ClusterID(1)] = {{TrackableID(1), 0}, {TrackableID(2), 0}};
        component.clusters[ytl::ClusterID(2)] = {{TrackableID(1), 0}};
        component.trackables[TrackableID(1)] = {{ytl::ClusterID(1), 0}, {ytl::ClusterID(2), 0}};
        component.trackables[TrackableID(2)] = {{ytl::ClusterID(1), 0}};
        return component;
    }
};

TEST_F(ComponentFixture, SolverPairWithoutCostStartsANewTrackable) {
    // The solver prefers C1-T1 plus the missing C2-T2 (0.1 + 2.4) to C1-T2 plus C2-T1 (2.8); that
    // missing pair failed the gate, so C2 starts a trackable and T2 gets no row.
    const TraceLevel trace;
    ScopedLogCapture log;
    optimal.solveComponent(cross(), trackables, clusters, output);
    const auto rows = positions(output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows.at(1), 0.225f, 1e-3);
    EXPECT_EQ(rows.count(2), 0u);
    EXPECT_TRUE(log.contains("Munkres didn't find match for cluster, intializing new trackable"));
}

TEST_F(ComponentFixture, GatedComponentFallsBackToGreedy) {
    // T2 moves out of every gate: one trackable left, so the nearer cluster takes T1 and the other
    // starts a trackable.
    trackables = trackableMap();
    addTrackable(trackables, 1, small(0));
    addTrackable(trackables, 2, small(30));
    optimal.solveComponent(cross(), trackables, clusters, output);
    const auto rows = positions(output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows.at(1), 0.225f, 1e-3);
    EXPECT_EQ(rows.count(2), 0u);
}

TEST_F(ComponentFixture, ThreeClustersTwoTrackablesLeaveOneNew) {
    addCluster(clusters, 3, small(1.9f));
    Component component = cross();
    component.clusters[ytl::ClusterID(1)] = {{TrackableID(1), 0}, {TrackableID(2), 0}};
    component.clusters[ytl::ClusterID(2)] = {{TrackableID(1), 0}};
    component.clusters[ytl::ClusterID(3)] = {{TrackableID(1), 0}, {TrackableID(2), 0}};
    component.trackables[TrackableID(2)][ytl::ClusterID(3)] = 0;
    component.trackables[TrackableID(1)][ytl::ClusterID(3)] = 0;
    const TraceLevel trace;
    ScopedLogCapture log;
    optimal.solveComponent(component, trackables, clusters, output);
    const auto rows = positions(output);
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_NEAR(rows.at(1), 0.225f, 1e-3);
    EXPECT_NEAR(rows.at(2), 1.9f, 1e-3);
    EXPECT_TRUE(log.contains("Munkres didn't find match for cluster"));
}

TEST_F(ComponentFixture, GreedyPersonTakesTheNearerCluster) {
    trackables = trackableMap();
    addTrackable(trackables, 5, boxState(0, 0, 0.5f, 0.5f, 1.7f), Classification::person);
    clusters = clusterMap();
    addCluster(clusters, 1, boxState(1.1f, 0, 0.5f, 0.5f, 1.7f));
    addCluster(clusters, 2, boxState(0, 0.9f, 0.5f, 0.5f, 1.7f));
    Component component;
    component.trackables[TrackableID(5)] = {{ytl::ClusterID(1), 0}, {ytl::ClusterID(2), 0}};
    optimal.solveGreedyComponent(component, trackables, clusters, output);
    const auto rows = positions(output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(static_cast<const MeasuredState&>(output.at(TrackableID(5))).position->mean.y(), 0.9f, 1e-3);
}

TEST_F(ComponentFixture, RowsCarryDefaultVariances) {
    optimal.createTrackable(ytl::ClusterID(1), clusters, output);
    ASSERT_EQ(output.size(), 1u);
    const auto row = *output.begin();
    EXPECT_EQ(static_cast<const MeasuredState&>(row.second).position->covariance.diagonal(),
              Eigen::Vector3f(0.04f, 0.04f, 0.04f));
    EXPECT_EQ(static_cast<const Classification&>(row.second), Classification::unknown);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(row.second).value, 5u);
}

}  // namespace
}  // namespace varnello::pellin::modules::test
