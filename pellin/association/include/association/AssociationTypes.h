#pragma once

#include <clustering/ClusterMap.h>
#include <clustering/ClusterTypes.h>

#include <memory>
#include <utility>

namespace varnello::pellin::modules {

// The maps every association method exchanges, per frame F.
template <class F>
struct AssociationTypes {
    using ClusterMap = varnello::modules::ClusterMap<F>;
    using TrackableMap = varnello::modules::TrackableMap<F>;
    using TrackablePoints = varnello::modules::TrackablePoints<F>;
    using Cluster = typename varnello::modules::ClusterTypes<F>::Cluster;
    using MeasuredState = varnello::modules::MeasuredState;
    using FramePoint = ytl::Cart<float, F>;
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
