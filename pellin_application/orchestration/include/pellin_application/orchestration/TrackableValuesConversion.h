#pragma once

#include <pellin/clustering/ClusterMap.h>
#include <pellin_types/TrackableValues.h>

namespace varnello {
namespace pellin {

/// The published form of a tracker's trackable map: its time stamp and sensor, and per
/// trackable (ascending identifier) frame tag 0, the row's time stamp, the state means with the
/// state's sensor, and the class set. Points and measurement counts are dropped; a state member
/// that is absent becomes NaN in the means. Pure: any thread.
template <class F>
TrackableValuesMap convertTo(const varnello::modules::TrackableMap<F>& map);

}  // namespace pellin
}  // namespace varnello
