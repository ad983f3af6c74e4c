/*
 * Tests how an association finds candidates: the position index, the ordering of candidates by
 * cost, the cache of distances, and the searches of the association base that join the three. The
 * first tests use the index alone, then whole association calls show that a cluster at a
 * non-finite position does no harm to its neighbours. SearchFixture serves the last tests with two
 * trackables and one cluster query, placed so that the squared distances are easy to work out by
 * hand.
 */
#include <pellin/association/CandidateSearch.h>
#include <pellin/association/DataAssociationComplex.h>
#include <pellin/association/DataAssociationOptimal.h>

#include "AssociationTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace varnello::pellin::modules::test {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Keeps the order of the hits, so the comparisons below check nearest-first order as well as
// membership.
std::vector<std::uint64_t> ids(const std::vector<PositionIndex::Hit>& hits) {
    std::vector<std::uint64_t> result;
    for (const auto& hit : hits) {
        result.push_back(hit.id);
    }
    return result;
}

// The finite points lie at x 1, 0.5 and 3 and are added out of order. A radius of 2 around the
// origin must give 14 at 0.5, then 11 at 1, and leave out 15 at 3. Rejected points do not count in
// size, and an index without points refuses to build.
TEST(PositionIndex, LeavesOutNonFinitePositionsAndSearchesNearestFirst) {
    PositionIndex index;
    EXPECT_TRUE(index.add(1, 0, 0, 11));
    EXPECT_FALSE(index.add(nan, 0, 0, 12));
    EXPECT_FALSE(index.add(0, inf, 0, 13));
    EXPECT_TRUE(index.add(0.5f, 0, 0, 14));
    EXPECT_TRUE(index.add(3, 0, 0, 15));
    ASSERT_TRUE(index.build());
    EXPECT_EQ(index.size(), 3u);
    EXPECT_EQ(ids(index.radiusSearch(0, 0, 0, 2.0)), (std::vector<std::uint64_t>{14, 11}));
    EXPECT_TRUE(index.radiusSearch(nan, 0, 0, 2.0).empty());
    EXPECT_TRUE(index.radiusSearch(0, nan, 0, 2.0).empty());
    EXPECT_FALSE(PositionIndex().build());
}

// An infinite query coordinate must never reach the tree: the tree's own check ends the process.
TEST(PositionIndex, NonFiniteQueriesFindNothing) {
    PositionIndex index;
    // One finite point is needed so that the index builds and the queries really run against a
    // filled index.
    index.add(0, 0, 0, 1);
    ASSERT_TRUE(index.build());
    struct Case {
        const char* name;
        float x, y, z;
    };
    // Each case spoils one coordinate and leaves the others at the stored point, so a check that
    // skipped an axis would show up under the case's name.
    for (const Case& c : {Case{"x +inf", inf, 0, 0}, Case{"x -inf", -inf, 0, 0}, Case{"y +inf", 0, inf, 0},
                          Case{"y -inf", 0, -inf, 0}, Case{"z +inf", 0, 0, inf}, Case{"z NaN", 0, 0, nan}}) {
        EXPECT_TRUE(index.radiusSearch(c.x, c.y, c.z, 2.0).empty()) << c.name;
        EXPECT_TRUE(index.nearestKSearch(c.x, c.y, c.z, 1).empty()) << c.name;
    }
}

// A cluster with a non-finite position fails no frame: it has no candidates and starts a
// trackable of its own, while the finite cluster beside it keeps its trackable.
template <class Association>
void expectNonFiniteClusterStartsATrackable(const char* method) {
    struct Case {
        const char* name;
        float x, y;
    };
    for (const Case& c : {Case{"x +inf", inf, 0}, Case{"x -inf", -inf, 0}, Case{"y +inf", 0, inf},
                          Case{"y -inf", 0, -inf}, Case{"x NaN", nan, 0}}) {
        // Maps and association are made anew for each case, so no identifier or earlier match
        // carries over.
        TrackableMap trackables(Header(ytl::TimeStamp(1), ytl::SensorID("lidar")));
        // Far above the identifiers the process hands out to new trackables.
        constexpr std::uint64_t tracked = std::uint64_t(1) << 40;
        addTrackable(trackables, tracked, boxState(0, 0), Classification::person);
        ClusterMap clusters(Header(ytl::TimeStamp(1), ytl::SensorID("lidar")));
        // This cluster is 0.1 from the trackable and should continue it. The next one has a
        // non-finite centre, and its points inherit it through pointsIn.
        addCluster(clusters, 1, boxState(0.1f, 0));
        addCluster(clusters, 2, boxState(c.x, c.y, 3.0f, 3.0f));
        Association association;
        const Cycle cycle = runCycle(association, trackables, clusters);
        EXPECT_EQ(cycle.emissions, 1) << method << ", " << c.name;
        // Two rows are expected: the kept trackable and a new one for the non-finite cluster. The
        // size alone would also hold if both were new, hence the check for the tracked identifier.
        EXPECT_EQ(cycle.associated.size(), 2u) << method << ", " << c.name;
        EXPECT_EQ(keys(cycle.associated).count(tracked), 1u) << method << ", " << c.name;
    }
}

TEST(CandidateSearch, NonFiniteClusterStartsATrackableInTheOptimalMethod) {
    expectNonFiniteClusterStartsATrackable<DataAssociationOptimal<F>>("optimal");
}

TEST(CandidateSearch, NonFiniteClusterStartsATrackableInTheComplexMethod) {
    expectNonFiniteClusterStartsATrackable<DataAssociationComplex<F>>("complex");
}

TEST(PositionIndex, BuilderSkipsRowsWithoutAPosition) {
    TrackableMap map(Header(ytl::TimeStamp(1), ytl::SensorID("lidar")));
    core::State noPosition = boxState(0, 0);
    noPosition.position.reset();
    addTrackable(map, 1, noPosition);
    // With no usable row the builder returns nothing instead of an empty index, so callers must
    // test the result before using it.
    EXPECT_FALSE(makePositionIndex(std::vector<const TrackableMap*>{&map}, true));
    addTrackable(map, 2, boxState(4, 0));
    const auto index = makePositionIndex(std::vector<const TrackableMap*>{&map}, true);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), 1u);
    // The query height of 0.5 is the box centre set by boxState. The radius of 0.1 would miss the
    // row if the index held another height, such as the ground.
    EXPECT_EQ(ids(index->radiusSearch(4, 0, 0.5f, 0.1)), std::vector<std::uint64_t>{2});
}

// With a bound of 4.0 the costs 3.9 and 2.0 lead, and hits 1 and 3, both at 0.5, stay in the order
// found. With a bound of 0.5 nothing is strictly below it, and the result is empty as an optional,
// not a set of size 0.
TEST(CandidateSet, OrdersByDescendingCostKeepingEqualCostsInFoundOrder) {
    const std::vector<PositionIndex::Hit> hits{{1, 0.5f}, {2, 2.0f}, {3, 0.5f}, {4, 4.0f}, {5, 3.9f}};
    const auto set = candidatesBelowCost(hits, 4.0);
    ASSERT_TRUE(set);
    std::vector<std::uint64_t> order;
    for (const Candidate& c : *set) {
        order.push_back(c.id);
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{5, 2, 1, 3}));  // 4.0 is not strictly below the bound
    EXPECT_FALSE(candidatesBelowCost(hits, 0.5));
}

// cacheDistance returns whether an entry was already there: false on the first store, true when
// 0.7 replaces 0.5. The key is an ordered pair, so cluster 2 with trackable 1 is not cluster 1
// with trackable 2.
TEST(DistancesCache, StoresAndOverwrites) {
    DistancesCache cache;
    EXPECT_FALSE(findCachedDistance(cache, ytl::ClusterID(1), TrackableID(2)));
    EXPECT_FALSE(cacheDistance(cache, ytl::ClusterID(1), TrackableID(2), 0.5));
    EXPECT_TRUE(cacheDistance(cache, ytl::ClusterID(1), TrackableID(2), 0.7));
    EXPECT_EQ(findCachedDistance(cache, ytl::ClusterID(1), TrackableID(2)), 0.7);
    EXPECT_FALSE(findCachedDistance(cache, ytl::ClusterID(2), TrackableID(1)));
}

TEST(PositionIndex, NearestKFindsTheKNearestFirst) {
    PositionIndex index;
    for (std::uint64_t id = 1; id <= 5; ++id) {
        index.add(static_cast<float>(id), 0, 0, id);
    }
    ASSERT_TRUE(index.build());
    // From 3.2 the distances are 0.2 to point 3, 0.8 to point 4 and 1.2 to point 2. Asking for
    // more neighbours than there are points returns them all, and asking for 0 returns none.
    EXPECT_EQ(ids(index.nearestKSearch(3.2f, 0, 0, 2)), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(ids(index.nearestKSearch(0, 0, 0, 10)), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(index.nearestKSearch(0, 0, 0, 0).empty());
    EXPECT_TRUE(index.nearestKSearch(nan, 0, 0, 1).empty());
}

// The searches of the association base over a trackable map: trackable 1 at x 0, trackable 2 at
// x 1, queried from a cluster at x 0.2.
struct SearchFixture : ::testing::Test {
    using Base = DataAssociationBase<F>;
    DataAssociationComplex<F> association;
    TrackableMap trackables{Header(ytl::TimeStamp(1), ytl::SensorID("lidar"))};
    TrackableState clusterState{boxState(0.2f, 0)};
    Cluster cluster = makeCluster(pointsIn(boxState(0.2f, 0)));
    // The query holds pointers to the two members above, which must live as long as it does.
    // Identifier 9 is the cluster half of the cache keys used in the tests.
    Base::ClusterQuery query{ytl::ClusterID(9), &clusterState, &cluster, nullptr};
    PositionIndex index;

    void SetUp() override {
        addTrackable(trackables, 1, boxState(0, 0));
        addTrackable(trackables, 2, boxState(1, 0));
        // The index is a snapshot of both rows; later changes to the map do not reach it, which
        // the test that erases a row relies on.
        index = *makePositionIndex(std::vector<const TrackableMap*>{&trackables}, true);
    }
    // Searches from x 0.2 at the boxes' centre height, so the squared distances are 0.04 to
    // trackable 1 and 0.64 to trackable 2. A search that finds nothing becomes an empty vector.
    std::vector<Candidate> search(const SearchOptions& options, DistancesCache* cache, double radius = 2.0) {
        const auto set =
            association.matchInRadius(index, trackables, Eigen::Vector3f(0.2f, 0, 0.5f), radius, query, options, cache);
        return set ? std::vector<Candidate>(set->begin(), set->end()) : std::vector<Candidate>();
    }
};

TEST_F(SearchFixture, CostsComeFromTheDistanceAndSkipRowsErasedSinceTheBuild) {
    const std::vector<Candidate> costed = search(SearchOptions{}, nullptr);
    ASSERT_EQ(costed.size(), 2u);
    EXPECT_EQ(costed[0].id, 2u);  // the dearer first
    EXPECT_DOUBLE_EQ(costed[1].cost, association.distance(
                                         clusterState, static_cast<const MeasuredState&>(trackables.at(TrackableID(1))),
                                         true, Classification::unknown));
    // The index still returns trackable 2, but without its row no cost can be computed, so the
    // search has to drop it.
    trackables.erase(TrackableID(2));
    EXPECT_EQ(search(SearchOptions{}, nullptr).size(), 1u);
    // Without costs the squared distances are returned, rows or no rows.
    const std::vector<Candidate> plain = search(SearchOptions{false, false, true}, nullptr);
    // Trackable 2 is still erased here, yet it is returned first with 0.8 squared, because this
    // search needs no row.
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_NEAR(plain[0].cost, 0.64, 1e-5);
    EXPECT_FALSE(
        association.matchInRadius(index, trackables, Eigen::Vector3f(nan, 0, 0), 2.0, query, SearchOptions{}, nullptr));
}

TEST_F(SearchFixture, CachedCostsAreReusedAndNewOnesStoredWithOrWithoutTheLock) {
    for (const bool lock : {false, true}) {
        DistancesCache cache;
        // The planted 42 differs from the real cost. Finding it first, ahead of the computed cost
        // of trackable 2, shows that it was reused and took part in the ordering.
        cacheDistance(cache, ytl::ClusterID(9), TrackableID(1), 42.0);
        const std::vector<Candidate> found = search(SearchOptions{true, lock, true}, &cache);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].id, 1u) << lock;
        EXPECT_EQ(found[0].cost, 42.0) << lock;
        // The cost missing from the cache must have been written back with the value the search
        // returned.
        EXPECT_EQ(findCachedDistance(cache, ytl::ClusterID(9), TrackableID(2)), found[1].cost) << lock;
    }
}

TEST_F(SearchFixture, NearestKKeepsTheBoundAndTheClusterSideSearchKeysLikeIt) {
    const auto nearest = association.matchNearestK(index, trackables, Eigen::Vector3f(0.2f, 0, 0.5f), 2, 0.5,
                                                   Base::ClusterQuery{ytl::ClusterID(9)}, SearchOptions{}, nullptr);
    ASSERT_TRUE(nearest);
    ASSERT_EQ(nearest->size(), 1u);  // 0.64 is not below the bound
    EXPECT_EQ(nearest->begin()->id, 1u);

    ClusterMap clusters(Header(ytl::TimeStamp(1), ytl::SensorID("lidar")));
    addCluster(clusters, 9, boxState(0.2f, 0));
    const PositionIndex clusterIndex = *makePositionIndex(std::vector<const ClusterMap*>{&clusters}, true);
    // The query below points into row, so row has to be a named variable that outlives the search.
    const auto row = trackables.at(TrackableID(1));
    const Base::TrackableQuery fromTrackable{TrackableID(1), &static_cast<const MeasuredState&>(row),
                                             &static_cast<const Points&>(row), nullptr};
    DistancesCache cache;
    // The entry is stored by cluster, then trackable. The search starts from the trackable, so
    // finding 7.0 proves that it builds the key in the same order instead of putting its own side
    // first.
    cacheDistance(cache, ytl::ClusterID(9), TrackableID(1), 7.0);
    const auto clustersFound = association.matchClusterInRadius(clusterIndex, clusters, Eigen::Vector3f(0, 0, 0.5f),
                                                                1.0, fromTrackable, SearchOptions{}, &cache);
    ASSERT_TRUE(clustersFound);
    EXPECT_EQ(clustersFound->begin()->cost, 7.0);  // the same key from the other side
}

}  // namespace
}  // namespace varnello::pellin::modules::test
