#pragma once

#include <pellin/association/CandidateSearch.h>
#include <pellin/association/ComponentSearch.h>
#include <pellin/association/DataAssociationBase.h>

#include <optional>
#include <vector>

namespace varnello::pellin::modules {

namespace framed {

/**
 * Optimal association: clusters among several persons are re-made first, then trackables and
 * clusters are cut into the connected components of their proximity graph (centroids less than
 * 2 m apart), and every component is solved in a task of its own: by the Munkres algorithm with at
 * least two clusters and two trackables, greedily otherwise; clusters without neighbours become new
 * trackables in batches.
 *
 * Threading: a call runs on its caller's thread and waits for its TBB tasks; tasks write the
 * working cluster map and the output map only under the association lock, taken exclusively.
 * Failure: the first failing task's exception leaves the call, and nothing is emitted.
 */
template <class F>
class DataAssociationOptimal : public DataAssociationBase<F> {
public:
    using Base = DataAssociationBase<F>;
    using typename Base::ClusterMap;
    using typename Base::TrackableMap;
    using Component = AssociationComponent;
    using Costs = Component::Costs;
    using ClusterCosts = Component::ClusterCosts;

    DataAssociationOptimal() = default;

    void slotAssociationData(TrackableMap trackables, ClusterMap clusters) override;

    ytl::Connection connectSplitAndMergedClusters(const std::function<void(ClusterMap)>& callback) {
        return splitAndMergedClusters_.connect(callback);
    }

    /// Gates a component's pairs by association distance and assigns it.
    void solveComponent(Component component, const TrackableMap& trackables, const ClusterMap& clusters,
                        TrackableMap& output) const;
    void solveGreedyComponent(const Component& component, const TrackableMap& trackables, const ClusterMap& clusters,
                              TrackableMap& output) const;
    void matchGreedy(ytl::ClusterID cluster, TrackableID trackable, const ClusterMap& clusters,
                     TrackableMap& output) const;
    void createTrackable(ytl::ClusterID cluster, const ClusterMap& clusters, TrackableMap& output) const;
    void createTrackables(const std::vector<ytl::ClusterID>& batch, const ClusterMap& clusters,
                          TrackableMap& output) const;

private:
    /// The components of one frame, by how they are solved: isolated clusters become new
    /// trackables in batches, isolated trackables stay unmatched (counted only).
    struct Partition {
        std::vector<Component> munkres;
        std::vector<Component> greedy;
        std::vector<std::vector<ytl::ClusterID>> batches;
        std::size_t batchSize = 10;
        std::size_t unmatchedClusters = 0;
        std::size_t unmatchedTrackables = 0;

        void add(Component component);
    };

    // The phases of a frame: clusters among several persons re-made (tasks), the components
    // found, the components solved (tasks) into output.
    /// The clusters with those among several persons re-made; nothing when no cluster is wide
    /// enough to be re-made (the map then stays as it is).
    std::optional<ClusterMap> splitAmongPersons(const std::optional<PositionIndex>& trackableIndex,
                                                const TrackableMap& trackables, const ClusterMap& clusters) const;
    /// The components of the rows whose centroids lie less than 2 m apart, seeded by trackable,
    /// then by cluster, each in map order (an identifier 0, which means none, seeds nothing).
    Partition partition(const TrackableMap& trackables, const ClusterMap& clusters) const;
    void solve(Partition& parts, const TrackableMap& trackables, const ClusterMap& clusters,
               TrackableMap& output) const;

    /// A pair's association distance and the association limit of its trackable, from one lookup.
    struct PairGate {
        double distance;
        float limit;
    };
    /// The trackables' states and classes by identifier for the pair lookups of one frame (the map
    /// does not change while a frame runs): one search instead of one per component of the map.
    struct TrackableRows {
        std::vector<TrackableID> ids;  // ascending, as the map holds them
        std::vector<std::pair<const core::State*, const Classification*>> rows;
        explicit TrackableRows(const TrackableMap& trackables);
    };
    /// Throws as the map's `at` for a trackable it does not hold.
    PairGate pairGate(const core::State& cluster, TrackableID trackable, const TrackableRows& rows,
                      const TrackableMap& trackables) const;
    void solveComponent(Component component, const TrackableRows& rows, const TrackableMap& trackables,
                        const ClusterMap& clusters, TrackableMap& output) const;
    void solveGreedyComponent(const Component& component, const TrackableRows& rows, const TrackableMap& trackables,
                              const ClusterMap& clusters, TrackableMap& output) const;
    static const core::State& clusterState(ytl::ClusterID cluster, const ClusterMap& clusters);
    void checkSplit(ytl::ClusterID cluster, const std::optional<PositionIndex>& trackableIndex,
                    const TrackableMap& trackables, const ClusterMap& clusters, ClusterMap& working) const;
    void splitCluster(ytl::ClusterID cluster, const ClusterMap& clusters, ClusterMap& working) const;
    /// Whether a cluster's footprint is longer or wider than a person may be (NaN is not).
    bool widerThanAPerson(const core::State& cluster) const;

    ytl::Signal<ClusterMap> splitAndMergedClusters_;
    int maxNewTrackablesPerTask_ = 10;
};

}  // namespace framed

/// Spelled with a frame tag or with the Cartesian point of that frame: both spellings name one class.
template <class PointOrFrame>
using DataAssociationOptimal = framed::DataAssociationOptimal<ytl::FrameOf_t<PointOrFrame>>;

extern template class framed::DataAssociationOptimal<frames::World>;
extern template class framed::DataAssociationOptimal<frames::Vehicle>;

}  // namespace varnello::pellin::modules
