#pragma once

#include <core/State.h>
#include <pellin/clustering/ClusterMap.h>
#include <pellin_types/TrackableID.h>
#include <ytl/Frames.h>
#include <ytl/Producer.h>

#include <vector>

namespace varnello::pellin::modules {

using TrackableGroups = std::vector<std::vector<TrackableID>>;

/// Keeps, of the groups of trackables found close to each other, those whose members also move
/// alike (every pair close, at similar speeds of at least the minimum, or with similar headings);
/// the tracker merges each kept group into one trackable. Its thresholds are fixed.
///
/// Threading: called inside the tracker pipeline's update, on its thread; emits before it returns.
/// Failure: a group member missing from the map throws std::out_of_range out of slot.
class TrackableKinematicsMerger : public ytl::Producer<TrackableGroups> {
public:
    TrackableKinematicsMerger();
    ~TrackableKinematicsMerger() override;

    template <class F>
    void slot(const TrackableGroups& groups, const varnello::modules::TrackableMap<F>& map);

    bool isClose(const core::State& a, const core::State& b) const;
    bool isSpeedSimilar(const core::State& a, const core::State& b) const;
    bool isHeadingSimilar(const core::State& a, const core::State& b) const;

private:
    bool pairMatches(const core::State& a, const core::State& b) const;

    const float headingThreshold_;
    const float minSpeed_;
    const float speedDifferenceThreshold_;
    const float distanceThreshold_;
};

#define VARNELLO_MERGER_SLOT(F)                                                                                        \
    extern template void TrackableKinematicsMerger::slot<F>(const TrackableGroups&,                                    \
                                                            const varnello::modules::TrackableMap<F>&);
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MERGER_SLOT)
#undef VARNELLO_MERGER_SLOT

}  // namespace varnello::pellin::modules
