#pragma once

#include <pellin/clustering/ClusterMap.h>
#include <pellin/front_end/FrontEndClouds.h>
#include <ytl/Frames.h>
#include <ytl/Producer.h>

#include <cstdint>
#include <string>

namespace varnello::pellin::modules {

/// Concatenates the points of every trackable of a map, in identifier order, into one cloud of a
/// virtual sensor (one row; none when empty) with the polar form of each reference-frame position,
/// its own name as sensor identifier, a sequence counted from 0 and the map's time stamp.
///
/// Threading: slot runs on the caller's thread (the merge loop) and emits before it returns;
/// setName is not locked (assembly only). Failure: none with well-formed maps.
template <class P, class PolarT = K7Polar>
class TrackableClusterCombiner : public ytl::Producer<ForegroundCloud<ytl::FrameOf_t<P>>> {
public:
    using Frame = ytl::FrameOf_t<P>;
    using TrackableMap = varnello::modules::TrackableMap<Frame>;
    using Cloud = ForegroundCloud<Frame>;

    TrackableClusterCombiner() = default;
    ~TrackableClusterCombiner() override;

    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }
    std::uint64_t sequence() const { return sequence_; }

    void slot(TrackableMap map);
    /// What slot does, leaving the map with the caller.
    void emit(const TrackableMap& map);
    /// The cloud of a map with the current sequence number (what slot emits before counting it).
    Cloud combine(const TrackableMap& map) const;

private:
    std::string name_ = "global";
    std::uint64_t sequence_ = 0;
};

#define VARNELLO_CLUSTER_COMBINER(F) extern template class TrackableClusterCombiner<ytl::Cart<float, F>, K7Polar>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CLUSTER_COMBINER)
#undef VARNELLO_CLUSTER_COMBINER

}  // namespace varnello::pellin::modules
