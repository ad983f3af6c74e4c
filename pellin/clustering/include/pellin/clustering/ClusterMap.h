#pragma once

#include <pellin/clustering/ClusterTypes.h>
#include <pellin_types/Classification.h>
#include <pellin_types/MeasCount.h>
#include <pellin_types/TrackableID.h>
#include <pellin/tracking/TrackableState.h>
#include <ytl/Meta.h>

namespace varnello {
namespace modules {

// A measured state with the sensor that saw it.
using MeasuredState = ytl::Meta<ytl::Compound<ytl::SensorID>, pellin::TrackableState>;
using MapHeader = ytl::Compound<ytl::TimeStamp, ytl::SensorID>;

// The classified clusters of one frame, keyed by cluster identifier: what the cluster pipeline
// hands to the tracker.
template <class F>
using ClusterMap = ytl::Meta<MapHeader, ytl::CompoundMap<ytl::ClusterID, MeasuredState,
                                                         typename ClusterTypes<F>::Cluster, pellin::Classification>>;

// The points of a trackable: frame positions, sensor positions and intensities.
template <class F>
using TrackablePoints = ytl::SoA<ytl::Cart<float, F>, ytl::Cart<float, ytl::Default>, ytl::Intensity<float>>;

// The trackables of one frame, keyed by trackable identifier.
template <class F>
using TrackableMap = ytl::Meta<MapHeader, ytl::CompoundMap<pellin::TrackableID, ytl::TimeStamp, TrackablePoints<F>,
                                                           pellin::MeasCount, MeasuredState, pellin::Classification>>;

}  // namespace modules
}  // namespace varnello
