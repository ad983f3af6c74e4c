#pragma once

#include <pellin/association/DataAssociationBase.h>
#include <pellin/association/NearestPairs.h>

#include <vector>

namespace varnello::pellin::modules {

namespace framed {

/**
 * Nearest-trackable association: pass after pass, the qualifying cluster-trackable pair of
 * smallest footprint distance is matched (a tie goes to the lowest cluster identifier; at
 * distance 0 the larger overlap wins), within the association distance of the cluster's class;
 * every cluster left over starts a new trackable. The slot runs three phases over plain data: the
 * rows and class limits, the distances of the pairs that may qualify (a sweep over the trackables
 * by x), and the pairs taken (`takeNearestPairs`); then it builds the rows and emits.
 *
 * Threading: a call runs on the caller's thread and takes no lock but the signal's. Failure: none
 * of its own; a NaN distance never qualifies.
 */
template <class F>
class DataAssociationSimple : public DataAssociationBase<F> {
public:
    using Base = DataAssociationBase<F>;
    using typename Base::ClusterMap;
    using typename Base::TrackableMap;

    void slotAssociationData(TrackableMap trackables, ClusterMap clusters) override;

private:
    // The matched rows, in taking order, then one new trackable per cluster left, ascending.
    void addRows(const std::vector<TakenPair>& taken, const std::vector<ytl::ClusterID>& clusterIds,
                 const std::vector<TrackableID>& trackableIds, const ClusterMap& clusters,
                 TrackableMap& associated) const;

    // Never given settings: it classifies with the built-in defaults.
    ClusterClassifier<F> classifier_;
};

}  // namespace framed

/// Spelled with a frame tag or with the Cartesian point of that frame: both spellings name one class.
template <class PointOrFrame>
using DataAssociationSimple = framed::DataAssociationSimple<ytl::FrameOf_t<PointOrFrame>>;

extern template class framed::DataAssociationSimple<frames::World>;
extern template class framed::DataAssociationSimple<frames::Vehicle>;

}  // namespace varnello::pellin::modules
