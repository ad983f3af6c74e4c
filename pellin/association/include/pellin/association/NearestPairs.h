#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnello::pellin::modules {

/// One cluster-trackable pair of the nearest-trackable association, by row index (clusters and
/// trackables each numbered in ascending identifier order): its footprint distance, and its
/// overlap, which is looked at only at distance 0.
struct FootprintPair {
    std::uint32_t cluster;
    std::uint32_t trackable;
    double distance;
    double overlap;
};

/// A pair taken: a cluster row and the trackable row it measures.
struct TakenPair {
    std::uint32_t cluster;
    std::uint32_t trackable;
    bool operator==(const TakenPair& other) const { return cluster == other.cluster && trackable == other.trackable; }
};

/**
 * The pairs the nearest-trackable passes take, in the order they take them: each pass takes one
 * qualifying pair of a free cluster and a free trackable, until no qualifying pair is left.
 * bounds[c] is cluster row c's association distance.
 *
 * A pair qualifies with a distance not above its cluster's bound. A pass takes the pair of largest
 * overlap at distance 0 (a tie: the lowest cluster, then trackable), else the pair of smallest
 * distance held as a float, a pair at distance 0 without an overlap above 0 (touching boxes, or a
 * box of no area such as a cluster of one return) counting as distance 0 (a tie: the lowest
 * cluster; within a cluster, a later trackable replaces an earlier one whose float distance its
 * distance does not exceed). Pairs not listed do not qualify; a NaN never qualifies.
 *
 * Pure: the qualifying pairs are ranked once, in the order the passes would take them, and taken
 * in one walk: O(P log P) for P pairs, instead of a scan of every pair per pass.
 */
std::vector<TakenPair> takeNearestPairs(const std::vector<FootprintPair>& pairs, const std::vector<float>& bounds,
                                        std::size_t trackableCount);

}  // namespace varnello::pellin::modules
