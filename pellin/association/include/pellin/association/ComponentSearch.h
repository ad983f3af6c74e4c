#pragma once

#include <pellin_types/IDHash.h>
#include <pellin_types/TrackableID.h>
#include <ytl/Identifiers.h>

#include <Eigen/Core>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace varnello::pellin::modules {

/// One connected component of a frame's proximity graph: each cluster's neighbour trackables and
/// each trackable's neighbour clusters, with their costs (the squared centroid distances until the
/// pairs are gated). Which of equal-cost pairs the solvers take, and the order in which new
/// trackables are numbered, follow the iteration order of these maps, hence of the order in which
/// their keys were inserted.
struct AssociationComponent {
    using Costs = std::unordered_map<TrackableID, double, IDHash<TrackableID>>;
    using ClusterCosts = std::unordered_map<ytl::ClusterID, double, IDHash<ytl::ClusterID>>;

    std::unordered_map<ytl::ClusterID, Costs, IDHash<ytl::ClusterID>> clusters;
    std::unordered_map<TrackableID, ClusterCosts, IDHash<TrackableID>> trackables;
};

/**
 * The clusters and trackables of one frame whose centroids lie less than a squared bound apart,
 * each row known by its place (its rank in its map), from one radius search per cluster among
 * the trackables. A row's neighbours come farthest first, equally far ones by ascending place: the
 * order a search around the row itself yields, nearest first and equally near by place, once
 * ranked by descending cost (the squared distance). Rows without a finite centroid have none.
 *
 * Threading: built on one thread, then read from any. Failure: none beyond allocation.
 */
class ProximityGraph {
public:
    struct Neighbour {
        std::uint32_t place;
        float squaredDistance;
    };
    /// The neighbours of one row, in visiting order.
    struct Range {
        const Neighbour* first;
        const Neighbour* last;
        const Neighbour* begin() const { return first; }
        const Neighbour* end() const { return last; }
    };

    ProximityGraph(const std::vector<Eigen::Vector3f>& clusterCentres,
                   const std::vector<Eigen::Vector3f>& trackableCentres, double squaredBound);

    Range clusterNeighbours(std::size_t place) const { return range(clusterStart_, clusterNeighbours_, place); }
    Range trackableNeighbours(std::size_t place) const { return range(trackableStart_, trackableNeighbours_, place); }

private:
    static Range range(const std::vector<std::uint32_t>& start, const std::vector<Neighbour>& neighbours,
                       std::size_t place) {
        return {neighbours.data() + start[place], neighbours.data() + start[place + 1]};
    }

    // Each row's neighbours are neighbours[start[place]] up to neighbours[start[place + 1]].
    std::vector<std::uint32_t> clusterStart_;
    std::vector<Neighbour> clusterNeighbours_;
    std::vector<std::uint32_t> trackableStart_;
    std::vector<Neighbour> trackableNeighbours_;
};

/**
 * The connected components of a proximity graph, one seed at a time, each row in at most one.
 * A component grows breadth first from its seed, alternating between trackables and clusters: a
 * trackable, then the clusters waiting, one after another while no trackable waits, and so on;
 * each row visited adds itself and all its neighbours (in the graph's order) to the component.
 *
 * Threading: one thread. Failure: none beyond allocation.
 */
class ComponentWalk {
public:
    /// The identifiers by place; the graph and both vectors must outlive the walk.
    ComponentWalk(const ProximityGraph& graph, const std::vector<ytl::ClusterID>& clusterIds,
                  const std::vector<TrackableID>& trackableIds);

    bool clusterVisited(std::size_t place) const { return clusters_.visited[place] != 0; }
    bool trackableVisited(std::size_t place) const { return trackables_.visited[place] != 0; }
    /// The component of a row not yet visited.
    AssociationComponent fromCluster(std::size_t place);
    AssociationComponent fromTrackable(std::size_t place);

private:
    /// The rows of one side: which were visited, and those waiting (first in, first out from the
    /// head; a row may wait more than once and is visited once).
    struct Side {
        std::vector<char> visited;
        std::vector<std::uint32_t> queue;
        std::size_t head = 0;
        bool waiting() const { return head < queue.size(); }
    };

    AssociationComponent grow(bool clusterTurn);
    /// Visits the row at the head of side's queue: false when it had been visited; otherwise it
    /// joins rows with all its neighbours, and those of other not yet visited wait there.
    template <class Rows, class Id, class OtherId, class Neighbours>
    static bool visitNext(Side& side, Side& other, const std::vector<Id>& ids, const std::vector<OtherId>& otherIds,
                          Neighbours neighbours, const ProximityGraph& graph, Rows& rows);

    const ProximityGraph& graph_;
    const std::vector<ytl::ClusterID>& clusterIds_;
    const std::vector<TrackableID>& trackableIds_;
    Side clusters_;
    Side trackables_;
};

}  // namespace varnello::pellin::modules
