#include <association/CandidateSearch.h>

#include "AssociationTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace varnello::pellin::modules::test {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

std::vector<std::uint64_t> ids(const std::vector<PositionIndex::Hit>& hits) {
    std::vector<std::uint64_t> result;
    for (const auto& hit : hits) {
        result.push_back(hit.id);
    }
    return result;
}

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

TEST(PositionIndex, BuilderSkipsRowsWithoutAPosition) {
    TrackableMap map(Header(ytl::TimeStamp(1), ytl::SensorID("lidar")));
    core::State noPosition = boxState(0, 0);
    noPosition.position.reset();
    addTrackable(map, 1, noPosition);
    EXPECT_FALSE(makePositionIndex(std::vector<const TrackableMap*>{&map}, true));
    addTrackable(map, 2, boxState(4, 0));
    const auto index = makePositionIndex(std::vector<const TrackableMap*>{&map}, true);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), 1u);
    EXPECT_EQ(ids(index->radiusSearch(4, 0, 0.5f, 0.1)), std::vector<std::uint64_t>{2});
}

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

TEST(DistancesCache, StoresAndOverwrites) {
    DistancesCache cache;
    EXPECT_FALSE(findCachedDistance(cache, ytl::ClusterID(1), TrackableID(2)));
    EXPECT_FALSE(cacheDistance(cache, ytl::ClusterID(1), TrackableID(2), 0.5));
    EXPECT_TRUE(cacheDistance(cache, ytl::ClusterID(1), TrackableID(2), 0.7));
    EXPECT_EQ(findCachedDistance(cache, ytl::ClusterID(1), TrackableID(2)), 0.7);
    EXPECT_FALSE(findCachedDistance(cache, ytl::ClusterID(2), TrackableID(1)));
}

}  // namespace
}  // namespace varnello::pellin::modules::test
