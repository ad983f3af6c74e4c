#pragma once

#include <pellin/clustering/ClusterMap.h>
#include <zone_detector/CounterLineFormat.h>

namespace varnello {
namespace pellin {

/// The trackables of a frame's map as (state, classification) by identifier, as the counter lines
/// take them.
template <class Map>
filter::detection::TrackableStateMap getTrackableStateMap(const Map& trackables) {
    filter::detection::TrackableStateMap states;
    for (const auto& row : trackables) {
        const core::State& state =
            static_cast<const TrackableState&>(static_cast<const ::varnello::modules::MeasuredState&>(row.second));
        states.emplace(row.first, std::make_pair(state, static_cast<const Classification&>(row.second)));
    }
    return states;
}

}  // namespace pellin
}  // namespace varnello
