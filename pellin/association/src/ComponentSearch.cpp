#include <pellin/association/ComponentSearch.h>

#include <pellin/association/CandidateSearch.h>

#include <algorithm>
#include <cmath>

namespace varnello::pellin::modules {

namespace {

struct FarthestFirst {
    bool operator()(const ProximityGraph::Neighbour& a, const ProximityGraph::Neighbour& b) const {
        return a.squaredDistance > b.squaredDistance || (a.squaredDistance == b.squaredDistance && a.place < b.place);
    }
};

// The search reaches a tenth beyond the bound, so that no rounding in the tree's pruning can drop
// a pair just below it; the bound itself is applied to each pair's own squared distance.
constexpr double searchReach = 1.1;

}  // namespace

ProximityGraph::ProximityGraph(const std::vector<Eigen::Vector3f>& clusterCentres,
                               const std::vector<Eigen::Vector3f>& trackableCentres, double squaredBound) {
    PositionIndex index;
    for (std::size_t place = 0; place < trackableCentres.size(); ++place) {
        const Eigen::Vector3f& p = trackableCentres[place];
        index.add(p.x(), p.y(), p.z(), place);  // leaves out a centroid that is not finite
    }
    std::vector<std::uint32_t> degree(trackableCentres.size(), 0);
    clusterStart_.reserve(clusterCentres.size() + 1);
    clusterStart_.push_back(0);
    const bool searchable = index.build();
    const double radius = squaredBound > 0 ? std::sqrt(squaredBound) * searchReach : 0.0;
    std::vector<PositionIndex::Hit> hits;
    for (const Eigen::Vector3f& centre : clusterCentres) {
        if (searchable) {
            index.radiusSearchUnordered(centre.x(), centre.y(), centre.z(), radius, hits);
        }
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
    trackableStart_.push_back(0);
    for (const std::uint32_t d : degree) {
        trackableStart_.push_back(trackableStart_.back() + d);
    }
    trackableNeighbours_.resize(clusterNeighbours_.size());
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
    : graph_(graph), clusterIds_(clusterIds), trackableIds_(trackableIds), clusterVisited_(clusterIds.size(), 0),
      trackableVisited_(trackableIds.size(), 0) {}

AssociationComponent ComponentWalk::fromCluster(std::size_t place) {
    clusterQueue_.push_back(static_cast<std::uint32_t>(place));
    return grow(true);
}

AssociationComponent ComponentWalk::fromTrackable(std::size_t place) {
    trackableQueue_.push_back(static_cast<std::uint32_t>(place));
    return grow(false);
}

AssociationComponent ComponentWalk::grow(bool clusterTurn) {
    AssociationComponent component;
    while (trackableHead_ < trackableQueue_.size() || clusterHead_ < clusterQueue_.size()) {
        if (!clusterTurn) {
            if (trackableHead_ == trackableQueue_.size()) {
                clusterTurn = true;
                continue;
            }
            clusterTurn = !visitTrackable(component) || clusterHead_ < clusterQueue_.size();
        } else {
            if (clusterHead_ == clusterQueue_.size()) {
                clusterTurn = false;
                continue;
            }
            clusterTurn = visitCluster(component) && trackableHead_ == trackableQueue_.size();
        }
    }
    clusterQueue_.clear();
    trackableQueue_.clear();
    clusterHead_ = 0;
    trackableHead_ = 0;
    return component;
}

bool ComponentWalk::visitTrackable(AssociationComponent& component) {
    const std::uint32_t t = trackableQueue_[trackableHead_++];
    if (trackableVisited_[t] != 0) {
        return false;
    }
    trackableVisited_[t] = 1;
    AssociationComponent::ClusterCosts& neighbours = component.trackables[trackableIds_[t]];
    for (const ProximityGraph::Neighbour& n : graph_.trackableNeighbours(t)) {
        neighbours[clusterIds_[n.place]] = n.squaredDistance;
        if (clusterVisited_[n.place] == 0) {
            clusterQueue_.push_back(n.place);
        }
    }
    return true;
}

bool ComponentWalk::visitCluster(AssociationComponent& component) {
    const std::uint32_t c = clusterQueue_[clusterHead_++];
    if (clusterVisited_[c] != 0) {
        return false;
    }
    clusterVisited_[c] = 1;
    AssociationComponent::Costs& neighbours = component.clusters[clusterIds_[c]];
    for (const ProximityGraph::Neighbour& n : graph_.clusterNeighbours(c)) {
        neighbours[trackableIds_[n.place]] = n.squaredDistance;
        if (trackableVisited_[n.place] == 0) {
            trackableQueue_.push_back(n.place);
        }
    }
    return true;
}

}  // namespace varnello::pellin::modules
