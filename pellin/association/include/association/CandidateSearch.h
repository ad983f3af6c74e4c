#pragma once

#include <pellin_types/TrackableID.h>
#include <ytl/Identifiers.h>

#include <boost/functional/hash.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnello::pellin::modules {

/// One candidate of a search: a row identifier (a TrackableID, or a ClusterID widened) and its cost.
struct Candidate {
    std::uint64_t id;
    double cost;
};

/// Candidates by descending cost; equal costs stay in the order they were found.
struct ByDescendingCost {
    bool operator()(const Candidate& a, const Candidate& b) const { return a.cost > b.cost; }
};
using CandidateSet = std::multiset<Candidate, ByDescendingCost>;

/**
 * A kd-tree over the positions of the rows of one association call (L2 on x, y, z).
 *
 * Threading: build on one thread, then search from any number of threads. Failure: positions
 * with a non-finite coordinate are left out when added, so neither a NaN nor an infinity reaches
 * the tree; an index without positions is not built (the builders return nothing).
 */
class PositionIndex {
public:
    struct Hit {
        std::uint64_t id;
        float squaredDistance;
    };

    PositionIndex();
    /// Adds one row's position; false (nothing added) when a coordinate is not finite.
    bool add(float x, float y, float z, std::uint64_t id);
    std::size_t size() const;
    /// Builds the tree; false when no position was added.
    bool build();
    /// Every position within radius of the query, nearest first. A query with a NaN x or y finds
    /// nothing.
    std::vector<Hit> radiusSearch(float x, float y, float z, double radius) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

/// The hits whose squared distance is strictly below bound, with it as their cost.
std::optional<CandidateSet> candidatesBelowCost(const std::vector<PositionIndex::Hit>& hits, double bound);

/// The costs of one association call, keyed by (cluster, trackable).
struct DistancesCache {
    struct KeyHash {
        std::size_t operator()(const std::pair<ytl::ClusterID, TrackableID>& key) const {
            std::size_t seed = 0;
            boost::hash_combine(seed, key.first.value);
            boost::hash_combine(seed, key.second.value());
            return seed;
        }
    };
    std::unordered_map<std::pair<ytl::ClusterID, TrackableID>, double, KeyHash> costs;
    mutable boost::shared_mutex mutex;
};

/// The cached cost of a pair, under the cache's shared lock.
std::optional<double> findCachedDistance(const DistancesCache& cache, ytl::ClusterID cluster, TrackableID trackable);
/// Stores a cost under the cache's exclusive lock; true when it replaced an earlier one.
bool cacheDistance(DistancesCache& cache, ytl::ClusterID cluster, TrackableID trackable, double cost);

}  // namespace varnello::pellin::modules

#include <core/State.h>
#include <clustering/ClusterMap.h>

namespace varnello::pellin::modules {

/// The kd-tree over the rows of the given maps (trackable or cluster maps): each row's centroid
/// (with useCentroid, or when its state has no position), else its position mean. Nothing when no
/// row has a finite position.
template <class Map>
std::optional<PositionIndex> makePositionIndex(const std::vector<const Map*>& maps, bool useCentroid) {
    PositionIndex index;
    for (const Map* map : maps) {
        for (const auto& row : *map) {
            const core::State& state = static_cast<const varnello::modules::MeasuredState&>(row.second);
            const Eigen::Vector3f p =
                useCentroid || !state.position ? state.centroid() : Eigen::Vector3f(state.position->mean);
            index.add(p.x(), p.y(), p.z(), static_cast<std::uint64_t>(row.first));
        }
    }
    if (!index.build()) {
        return std::nullopt;
    }
    return index;
}

}  // namespace varnello::pellin::modules
