#pragma once

#include <pellin/association/CandidateSearch.h>
#include <pellin/association/DataAssociationBase.h>
#include <pellin/association/GreedyAssignment.h>
#include <pellin_types/IDHash.h>

#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace varnello::pellin::modules {

namespace framed {

/**
 * Complex association: candidate lists from both sides (kd-tree searches or full scans), a cluster
 * claimed by several persons, or by two vehicles heading apart, is split among them, clusters are
 * assigned greedily by global best cost, and further clusters of an assigned trackable are merged
 * into its first one. Emits the cluster map after splitting and merging, then the association.
 *
 * Threading: a call runs on its caller's thread and waits for its TBB tasks phase by phase; only
 * split tasks change the cluster map, under the association lock taken exclusively; results are
 * taken in submission order. Failure: the first failing task's exception leaves the call and the
 * outputs not yet emitted are not emitted for that frame.
 */
template <class F>
class DataAssociationComplex : public DataAssociationBase<F> {
public:
    using Base = DataAssociationBase<F>;
    using typename Base::ClusterMap;
    using typename Base::TrackableMap;
    using Cluster = typename Base::Types::Cluster;
    using TrackableCosts = std::unordered_map<TrackableID, double, IDHash<TrackableID>>;
    using ClusterCosts = std::unordered_map<ytl::ClusterID, double, IDHash<ytl::ClusterID>>;

    DataAssociationComplex() = default;

    void slotAssociationData(TrackableMap trackables, ClusterMap clusters) override;

    ytl::Connection connectSplitAndMergedClusters(const std::function<void(ClusterMap)>& callback) {
        return splitAndMergedClusters_.connect(callback);
    }

    /// The trackables that may have produced cluster id, with their costs.
    std::pair<ytl::ClusterID, TrackableCosts> clusterCandidateCosts(ytl::ClusterID id, const TrackableMap& trackables,
                                                                    const ClusterMap& clusters,
                                                                    const std::optional<PositionIndex>& trackableIndex,
                                                                    DistancesCache* cache) const;
    /// The clusters that may measure trackable id, with their costs (or overlaps by IOU).
    std::pair<TrackableID, ClusterCosts> trackableCandidateCosts(TrackableID id, const TrackableMap& trackables,
                                                                 const ClusterMap& clusters,
                                                                 const std::optional<PositionIndex>& clusterIndex,
                                                                 DistancesCache* cache) const;
    /// Splits cluster id when its candidates are all persons and it is too large for one, or
    /// exactly two vehicles heading apart in a squat cluster.
    void checkClusterSplit(ytl::ClusterID id, const TrackableCosts& candidates, const TrackableMap& trackables,
                           ClusterMap& clusters, const std::optional<PositionIndex>& trackableIndex) const;
    /// Replaces cluster id by one new cluster per owning trackable of its points (owner 0: points
    /// near no trackable).
    void splitCluster(ytl::ClusterID id, const std::vector<TrackableID>& owners, const TrackableMap& trackables,
                      ClusterMap& clusters, const std::optional<PositionIndex>& trackableIndex) const;
    /// Appends the further clusters of each assigned trackable to its first one and erases them.
    void mergeClusters(const AssignedClusters& assigned, ClusterMap& clusters) const;
    /// The measurement row of trackable t from its (possibly merged) cluster c.
    std::tuple<TrackableID, ytl::ClusterID, typename Base::Types::TrackableRow>
    makeMeasurementRow(TrackableID t, ytl::ClusterID c, ytl::TimeStamp stamp, const Cluster& cluster) const;

private:
    using MeasurementRow = std::tuple<TrackableID, ytl::ClusterID, typename Base::Types::TrackableRow>;
    /// One measurement row to make: a trackable, its (possibly merged) cluster and the row time.
    struct RowJob {
        TrackableID trackable;
        ytl::ClusterID cluster;
        ytl::TimeStamp stamp;
        Cluster points;
    };

    // The phases of a frame: candidates of every cluster (tasks), the split of claimed clusters
    // (tasks, under the association lock), candidates of every trackable over the clusters as
    // split (tasks), the greedy assignment and merge, then the rows to make (empty first clusters
    // are removed with a warning).
    std::vector<std::pair<ytl::ClusterID, TrackableCosts>>
    clusterSide(const TrackableMap& trackables, const ClusterMap& clusters,
                const std::optional<PositionIndex>& trackableIndex, DistancesCache* cache) const;
    void splitClaimedClusters(const std::vector<std::pair<ytl::ClusterID, TrackableCosts>>& clusterCandidates,
                              const TrackableMap& trackables, ClusterMap& clusters,
                              const std::optional<PositionIndex>& trackableIndex) const;
    std::vector<std::pair<TrackableID, ClusterCosts>>
    trackableSide(const TrackableMap& trackables, const ClusterMap& clusters, DistancesCache* cache) const;
    std::vector<RowJob> rowJobs(const AssignedClusters& assigned, const TrackableMap& trackables,
                                ClusterMap& clusters) const;

    std::vector<CandidatePair>
    candidatePairs(const std::vector<std::pair<TrackableID, ClusterCosts>>& trackableCandidates,
                   const ClusterMap& clusters) const;
    /// Takes from each vehicle trackable the further clusters that would make its measurement
    /// larger than the vehicle (`MergeBound.h`): they stay in the map, unassigned.
    static AssignedClusters boundVehicleMerges(AssignedClusters assigned, const TrackableMap& trackables,
                                               const ClusterMap& clusters);
    /// The predicted box of a vehicle trackable, whose size bounds the clusters merged into its
    /// measurement; none for another class or a trackable not in the map.
    static std::optional<core::State> vehicleBoxOf(const TrackableMap& trackables, TrackableID t);
    static std::vector<Eigen::Vector2f> groundPoints(const Cluster& cluster);
    std::vector<TrackableID> ownersOf(const Cluster& cluster, const std::vector<TrackableID>& owners,
                                      const TrackableMap& trackables,
                                      const std::optional<PositionIndex>& trackableIndex) const;
    void addNewTrackables(const ClusterMap& clusters, TrackableMap& associated) const;

    ytl::Signal<ClusterMap> splitAndMergedClusters_;
};

}  // namespace framed

/// Spelled with a frame tag or with the Cartesian point of that frame: both spellings name one class.
template <class PointOrFrame>
using DataAssociationComplex = framed::DataAssociationComplex<ytl::FrameOf_t<PointOrFrame>>;

extern template class framed::DataAssociationComplex<frames::World>;
extern template class framed::DataAssociationComplex<frames::Vehicle>;

}  // namespace varnello::pellin::modules
