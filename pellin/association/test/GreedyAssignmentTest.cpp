/*
 * Checks assignGreedy, which turns a list of candidate pairs into the clusters assigned to each
 * trackable. A first pass takes the best remaining pair whose trackable and cluster are both free,
 * and a merge pass then hands leftover clusters to trackables that are close enough. The value of
 * a pair is a cost or an overlap depending on the flag, and the limits travel with each pair. One
 * table covers both passes and both readings, and a second test mixes limits.
 */
#include <pellin/association/GreedyAssignment.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace varnello::pellin::modules {
namespace {

// Limits: association distance 1.0, merge distance 0.3, least overlap 0.1.
constexpr AssociationLimits limits{1.0f, 2.0f, 0.3f, 0.1f};
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The value is read as a cost, where less is better, or as an overlap, where more is better,
// depending on the flag given to assignGreedy.
CandidatePair pair(std::uint64_t t, std::uint32_t c, double value) {
    return CandidatePair{TrackableID(t), ytl::ClusterID(c), value, limits};
}

TEST(GreedyAssignment, PassesTable) {
    // The clusters of a trackable are compared as a vector, so their order counts as well: the
    // first pass's cluster comes before the merged ones.
    struct Case {
        std::string name;
        bool byOverlap;
        std::vector<CandidatePair> pairs;
        AssignedClusters expected;
    };
    using C = std::vector<ytl::ClusterID>;
    // In the first case the pair at 0.1 goes first and takes cluster 1, so trackable 1 gets
    // cluster 2 at 0.6 although cluster 1 was nearer to it at 0.5. In the first merge case 0.31 is
    // refused because trackable 1 already has a cluster and the merge distance is 0.3, while 0.8
    // passes because trackable 2 is still free. In the first overlap case 0.7 takes cluster 2,
    // which leaves 0.3 for trackable 1, and 0.1 is not above the least overlap.
    const std::vector<Case> cases = {
        {"global best first, not per trackable",
         false,
         {pair(1, 1, 0.5), pair(1, 2, 0.6), pair(2, 1, 0.1)},
         {{TrackableID(1), C{ytl::ClusterID(2)}}, {TrackableID(2), C{ytl::ClusterID(1)}}}},
        {"two trackables at equal cost: the one listed first",
         false,
         {pair(1, 1, 0.5), pair(2, 1, 0.5)},
         {{TrackableID(1), C{ytl::ClusterID(1)}}}},
        {"two clusters at equal cost: the one listed first, the other merges",
         false,
         {pair(1, 2, 0.2), pair(1, 1, 0.2)},
         {{TrackableID(1), C{ytl::ClusterID(2), ytl::ClusterID(1)}}}},
        {"a cost equal to the limit is never assigned", false, {pair(1, 1, 1.0)}, {}},
        {"NaN never qualifies", false, {pair(1, 1, nan), pair(1, 2, 0.9)}, {{TrackableID(1), C{ytl::ClusterID(2)}}}},
        {"merge pass: within the merge distance, any number of clusters",
         false,
         {pair(1, 1, -0.5), pair(1, 2, 0.29), pair(1, 3, 0.3), pair(1, 4, 0.31), pair(2, 5, 0.8)},
         {{TrackableID(1), C{ytl::ClusterID(1), ytl::ClusterID(2), ytl::ClusterID(3)}},
          {TrackableID(2), C{ytl::ClusterID(5)}}}},
        {"merge pass gives a free cluster to the trackable of best cost",
         false,
         {pair(1, 1, 0.0), pair(2, 2, 0.0), pair(1, 3, 0.2), pair(2, 3, 0.1)},
         {{TrackableID(1), C{ytl::ClusterID(1)}}, {TrackableID(2), C{ytl::ClusterID(2), ytl::ClusterID(3)}}}},
        {"a cluster goes to one trackable only",
         false,
         {pair(1, 1, 0.2), pair(2, 1, 0.25)},
         {{TrackableID(1), C{ytl::ClusterID(1)}}}},
        {"by overlap: the largest overlap above the least",
         true,
         {pair(1, 1, 0.3), pair(1, 2, 0.6), pair(2, 2, 0.7), pair(3, 3, 0.1)},
         {{TrackableID(1), C{ytl::ClusterID(1)}}, {TrackableID(2), C{ytl::ClusterID(2)}}}},
        {"by overlap the merge pass takes overlaps too",
         true,
         {pair(1, 1, 0.9), pair(1, 2, 0.2)},
         {{TrackableID(1), C{ytl::ClusterID(1), ytl::ClusterID(2)}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assignGreedy(c.pairs, c.byOverlap), c.expected) << c.name;
    }
}

// The same cost of 1.8 is below the vehicle limit of 2.0 but above the shared limit of 1.0, and
// also above the shared merge distance of 0.3, so only the first pair is assigned.
TEST(GreedyAssignment, UsesTheLimitsOfEachPair) {
    const AssociationLimits vehicleLimits{2.0f, 5.0f, 2.0f, 0.1f};
    CandidatePair vehicle = pair(1, 1, 1.8);
    vehicle.limits = vehicleLimits;
    EXPECT_EQ(assignGreedy({vehicle, pair(2, 2, 1.8)}, false),
              (AssignedClusters{{TrackableID(1), {ytl::ClusterID(1)}}}));
    // At exactly the vehicle distance the first pass refuses, the merge distance (plus its
    // tolerance) still lets the cluster in: a trackable's first cluster can come from the merge.
    CandidatePair atLimit = pair(3, 3, 2.0);
    atLimit.limits = vehicleLimits;
    EXPECT_EQ(assignGreedy({atLimit}, false), (AssignedClusters{{TrackableID(3), {ytl::ClusterID(3)}}}));
}

}  // namespace
}  // namespace varnello::pellin::modules
