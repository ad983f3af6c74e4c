#pragma once

#include <pellin/clustering/ClusterMap.h>
#include <pellin/clustering/ClusterTypes.h>
#include <ytl/PointTypes.h>

#include <memory>
#include <utility>

namespace varnello::pellin::modules {

// The maps every association method exchanges, in the frame of P (a frame tag or the Cartesian
// point of that frame).
template <class P>
struct AssociationTypes {
    using Frame = ytl::FrameOf_t<P>;
    using ClusterMap = varnello::modules::ClusterMap<Frame>;
    using TrackableMap = varnello::modules::TrackableMap<Frame>;
    using TrackablePoints = varnello::modules::TrackablePoints<Frame>;
    using Cluster = typename varnello::modules::ClusterTypes<Frame>::Cluster;
    using MeasuredState = varnello::modules::MeasuredState;
    using FramePoint = ytl::Cart<float, Frame>;
    /// One row of a trackable map, by value.
    using TrackableRow = ytl::Compound<ytl::TimeStamp, TrackablePoints, MeasCount, MeasuredState, Classification>;
};

/// A cluster of the same cloud as from, under id, with the given member points.
template <class F>
typename AssociationTypes<F>::Cluster
clusterWithMembers(const typename AssociationTypes<F>::Cluster& from, ytl::ClusterID id,
                   std::shared_ptr<typename AssociationTypes<F>::Cluster::Members> members) {
    using Types = AssociationTypes<F>;
    return typename Types::Cluster(id, from.getHeader(), from.template getSlice<ytl::ClusterID>(),
                                   from.template getSlice<typename Types::FramePoint>(),
                                   from.template getSlice<ytl::Cart<float, ytl::Default>>(),
                                   from.template getSlice<ytl::Intensity<float>>(), std::move(members));
}

}  // namespace varnello::pellin::modules
