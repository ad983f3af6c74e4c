/*
 * Splits clusters and trackables into groups connected by proximity. The graph first records each
 * cluster-trackable pair whose squared distance is below the bound, in two flat arrays, one per
 * side, each with an array of start offsets. The walk then spreads from a starting row through
 * those neighbours, alternating between the sides, and collects the squared distances of the rows
 * it visits. Visited marks outlive a single walk, so successive walks on one ComponentWalk return
 * disjoint components.
 */
#include <pellin/association/ComponentSearch.h>

#include <pellin/association/CandidateSearch.h>

#include <algorithm>
#include <cmath>

namespace varnello::pellin::modules {

namespace {

// Orders by falling distance, then by rising place, which makes the order, and so the walk,
// independent of how the tree reports hits. Squared distances 4, 9, 4 at places 7, 2, 3 rank as
// places 2, 3, 7.
struct FarthestFirst {
    bool operator()(const ProximityGraph::Neighbour& a, const ProximityGraph::Neighbour& b) const {
        return a.squaredDistance > b.squaredDistance || (a.squaredDistance == b.squaredDistance && a.place < b.place);
    }
};

// The search reaches a tenth beyond the bound, so that no rounding in the tree's pruning can drop
// a pair just below it; the bound itself is applied to each pair's own squared distance.
constexpr double searchReach = 1.1;

}  // namespace

// Built in two passes: clusters are searched one by one and their neighbours appended, then the
// same pairs are redistributed by trackable. Both start arrays hold one entry more than their side
// has rows, so row i spans start[i] to start[i + 1], an empty span if it has no neighbour.
ProximityGraph::ProximityGraph(const std::vector<Eigen::Vector3f>& clusterCentres,
                               const std::vector<Eigen::Vector3f>& trackableCentres, double squaredBound) {
    PositionIndex index;
    for (std::size_t place = 0; place < trackableCentres.size(); ++place) {
        const Eigen::Vector3f& p = trackableCentres[place];
        // The place serves as the id, so a hit still leads to the right trackable row when an
        // earlier centroid was left out and tree positions have shifted.
        index.add(p.x(), p.y(), p.z(), place);  // leaves out a centroid that is not finite
    }
    std::vector<std::uint32_t> degree(trackableCentres.size(), 0);
    clusterStart_.reserve(clusterCentres.size() + 1);
    clusterStart_.push_back(0);
    const bool searchable = index.build();
    // A bound of 4 gives a radius of 2.2, so the tree reports pairs up to about 4.84 squared, and
    // the test below drops those at 4 or more. A bound that is zero, negative or NaN gives radius
    // 0, which finds nothing.
    const double radius = squaredBound > 0 ? std::sqrt(squaredBound) * searchReach : 0.0;
    std::vector<PositionIndex::Hit> hits;
    for (const Eigen::Vector3f& centre : clusterCentres) {
        if (searchable) {
            // The call clears hits first, so nothing carries over from the previous cluster; with
            // no searchable index, hits simply stays empty.
            index.radiusSearchUnordered(centre.x(), centre.y(), centre.z(), radius, hits);
        }
        // Kept as an offset, not an iterator, because the push_backs below may reallocate the
        // array.
        const auto first = static_cast<std::ptrdiff_t>(clusterNeighbours_.size());
        for (const PositionIndex::Hit& hit : hits) {
            if (hit.squaredDistance < squaredBound) {
                clusterNeighbours_.push_back(Neighbour{static_cast<std::uint32_t>(hit.id), hit.squaredDistance});
                ++degree[hit.id];
            }
        }
        std::sort(clusterNeighbours_.begin() + first, clusterNeighbours_.end(), FarthestFirst());
        clusterStart_.push_back(static_cast<std::uint32_t>(clusterNeighbours_.size()));
    }
    // The same pairs from the trackables' side: bucketed by trackable, then ranked.
    trackableStart_.reserve(trackableCentres.size() + 1);
    // Running sums turn neighbour counts into offsets: counts 2, 0, 1 become starts 0, 2, 2, 3.
    trackableStart_.push_back(0);
    for (const std::uint32_t d : degree) {
        trackableStart_.push_back(trackableStart_.back() + d);
    }
    trackableNeighbours_.resize(clusterNeighbours_.size());
    // The next free slot of each trackable's span, advanced as pairs are dropped in.
    std::vector<std::uint32_t> next(trackableStart_.begin(), trackableStart_.end() - 1);
    for (std::size_t c = 0; c < clusterCentres.size(); ++c) {
        for (const Neighbour& n : clusterNeighbours(c)) {
            trackableNeighbours_[next[n.place]++] = Neighbour{static_cast<std::uint32_t>(c), n.squaredDistance};
        }
    }
    for (std::size_t t = 0; t < trackableCentres.size(); ++t) {
        std::sort(trackableNeighbours_.begin() + trackableStart_[t],
                  trackableNeighbours_.begin() + trackableStart_[t + 1], FarthestFirst());
    }
}

ComponentWalk::ComponentWalk(const ProximityGraph& graph, const std::vector<ytl::ClusterID>& clusterIds,
                             const std::vector<TrackableID>& trackableIds)
    : graph_(graph), clusterIds_(clusterIds), trackableIds_(trackableIds) {
    clusters_.visited.assign(clusterIds.size(), 0);
    trackables_.visited.assign(trackableIds.size(), 0);
}

// A place already visited by an earlier walk gives an empty component, so a caller may try each
// row in turn.
AssociationComponent ComponentWalk::fromCluster(std::size_t place) {
    clusters_.queue.push_back(static_cast<std::uint32_t>(place));
    return grow(true);
}

AssociationComponent ComponentWalk::fromTrackable(std::size_t place) {
    trackables_.queue.push_back(static_cast<std::uint32_t>(place));
    return grow(false);
}

// A fresh visit with nothing waiting on the other side stays on its side; otherwise the turn
// passes over. If cluster 0 has trackables 2 (farther) and 5, and trackable 2 also has cluster 3,
// the order is cluster 0, trackable 2, cluster 3, trackable 5.
AssociationComponent ComponentWalk::grow(bool clusterTurn) {
    const auto ofCluster = [](const ProximityGraph& g, std::size_t place) { return g.clusterNeighbours(place); };
    const auto ofTrackable = [](const ProximityGraph& g, std::size_t place) { return g.trackableNeighbours(place); };
    AssociationComponent component;
    while (trackables_.waiting() || clusters_.waiting()) {
        if (!clusterTurn) {
            if (!trackables_.waiting()) {
                clusterTurn = true;
                continue;
            }
            clusterTurn = !visitNext(trackables_, clusters_, trackableIds_, clusterIds_, ofTrackable, graph_,
                                     component.trackables) ||
                          clusters_.waiting();
        } else {
            if (!clusters_.waiting()) {
                clusterTurn = false;
                continue;
            }
            clusterTurn =
                visitNext(clusters_, trackables_, clusterIds_, trackableIds_, ofCluster, graph_, component.clusters) &&
                !trackables_.waiting();
        }
    }
    // Only the queues are reset for the next walk; clearing the visited marks too would let a
    // later walk return the same component again.
    for (Side* side : {&clusters_, &trackables_}) {
        side->queue.clear();
        side->head = 0;
    }
    return component;
}

// Returns false for a queue entry whose row was already visited. Such duplicates are normal: a row
// is marked when taken from the queue, not when put in, so several neighbours can queue it.
template <class Rows, class Id, class OtherId, class Neighbours>
bool ComponentWalk::visitNext(Side& side, Side& other, const std::vector<Id>& ids, const std::vector<OtherId>& otherIds,
                              Neighbours neighbours, const ProximityGraph& graph, Rows& rows) {
    const std::uint32_t place = side.queue[side.head++];
    if (side.visited[place] != 0) {
        return false;
    }
    side.visited[place] = 1;
    // Creates the row even when it has no neighbours, so an isolated cluster or trackable still
    // yields a component with one empty row.
    auto& costs = rows[ids[place]];
    for (const ProximityGraph::Neighbour& n : neighbours(graph, place)) {
        // The cost is stored even if the neighbour has been visited, so a pair ends up in the rows
        // of both its cluster and its trackable.
        costs[otherIds[n.place]] = n.squaredDistance;
        if (other.visited[n.place] == 0) {
            other.queue.push_back(n.place);
        }
    }
    return true;
}

}  // namespace varnello::pellin::modules
