#pragma once

#include <clustering/ClusterMap.h>
#include <clustering/ClusterTypes.h>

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
};

}  // namespace varnello::pellin::modules
