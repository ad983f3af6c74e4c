#pragma once

#include <pellin_types/TrackableID.h>
#include <ytl/Identifiers.h>

#include <boost/functional/hash.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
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
    /// Every position within radius of the query, nearest first. A query with a non-finite
    /// coordinate, or a radius not above 0, finds nothing.
    std::vector<Hit> radiusSearch(float x, float y, float z, double radius) const;
    /// The same positions as radiusSearch, in no particular order, into hits (cleared first), so
    /// that the searches of one frame share one buffer.
    void radiusSearchUnordered(float x, float y, float z, double radius, std::vector<Hit>& hits) const;
    /// The k positions nearest to the query, nearest first. A query with a non-finite coordinate,
    /// or a k of 0, finds nothing.
    std::vector<Hit> nearestKSearch(float x, float y, float z, std::size_t k) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

/// How a search turns its hits into candidates: with useCost each surviving hit that is still a
/// row of the searched map is costed (through the cache when one is given, under the association
/// lock shared when useLock is set, exclusively to store); otherwise the squared distance is the
/// cost. fullDistance is handed to the cost function.
struct SearchOptions {
    bool useCost = true;
    bool useLock = false;
    bool fullDistance = true;
};

/// The largest finite float: the bound of a search that has none.
inline constexpr double noSearchBound = 3.4028234663852886e38;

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

/**
 * The candidates of a search's hits (nearest first), by the rules of SearchOptions. key(id) is the
 * hit's cache key (cluster, trackable), contains(id) whether its row is still in the map, cost(id)
 * its cost.
 *
 * Threading: may run in many tasks at once; the cache's own lock makes each lookup and store
 * atomic, and with useLock the association lock orders them against tasks that change the maps.
 * Failure: an exception of cost leaves the call with no lock held.
 */
template <class Key, class Contains, class Cost>
std::optional<CandidateSet>
evaluateCandidates(const std::vector<PositionIndex::Hit>& hits, double bound, const SearchOptions& options,
                   DistancesCache* cache, boost::shared_mutex& associationLock, Key key, Contains contains, Cost cost) {
    if (!options.useCost) {
        return candidatesBelowCost(hits, bound);
    }
    CandidateSet set;
    for (const auto& hit : hits) {
        if (!(hit.squaredDistance < bound) || !contains(hit.id)) {
            continue;
        }
        if (cache == nullptr) {
            set.insert(Candidate{hit.id, cost(hit.id)});
            continue;
        }
        const auto [cluster, trackable] = key(hit.id);
        double value = 0;
        if (options.useLock) {
            std::shared_lock<boost::shared_mutex> shared(associationLock);
            const std::optional<double> cached = findCachedDistance(*cache, cluster, trackable);
            value = cached ? *cached : cost(hit.id);
            shared.unlock();
            if (!cached) {
                std::unique_lock<boost::shared_mutex> exclusive(associationLock);
                cacheDistance(*cache, cluster, trackable, value);
            }
        } else {
            const std::optional<double> cached = findCachedDistance(*cache, cluster, trackable);
            value = cached ? *cached : cost(hit.id);
            if (!cached) {
                cacheDistance(*cache, cluster, trackable, value);
            }
        }
        set.insert(Candidate{hit.id, value});
    }
    if (set.empty()) {
        return std::nullopt;
    }
    return set;
}

}  // namespace varnello::pellin::modules

#include <core/State.h>
#include <pellin/clustering/ClusterMap.h>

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
