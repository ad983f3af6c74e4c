#pragma once

#include <pellin/association/DataAssociationBase.h>

#include <map>
#include <vector>

namespace varnello::pellin::modules {

/// One candidate pair of the greedy passes: a trackable, a cluster it may take, their value (a
/// cost, or an overlap when assigning by overlap) and the limits of the cluster's class.
struct CandidatePair {
    TrackableID trackable;
    ytl::ClusterID cluster;
    double value;
    AssociationLimits limits;
};

/// The clusters given to each trackable, in the order given: the first is its measurement, the
/// others are to be merged into it.
using AssignedClusters = std::map<TrackableID, std::vector<ytl::ClusterID>>;

/**
 * Assigns clusters to trackables greedily by global best value, in two passes over pairs listed in
 * scan order (ties go to the pair listed first).
 *
 * First pass: repeatedly the best qualifying pair whose trackable has no cluster yet and whose
 * cluster is free is assigned; a pair qualifies with a cost below its maximum association distance,
 * or by overlap with an overlap above its least IOU cost (the largest overlap is best). Merge pass:
 * the same over the clusters still free, qualifying with a cost below the merge distance (plus
 * 0.0001) or the same overlap rule, and a trackable may gain any number of clusters.
 *
 * A NaN value never qualifies. Pure: no state, no locks; O(P log P) for P pairs.
 */
AssignedClusters assignGreedy(const std::vector<CandidatePair>& pairs, bool byOverlap);

}  // namespace varnello::pellin::modules
