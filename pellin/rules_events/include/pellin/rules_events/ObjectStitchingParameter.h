#pragma once

// The one process-wide object through which stitched trackables pass: the memory of every
// followed trackable's last row (the stitching state the stitcher needs from frame to frame) and
// the signal on which each stitched frame is handed to its consumers (publishers, CSV, PTZ).
//
// Threading: `instance` is created on first use, thread-safely, and lives until process exit. The
// stitching state is used only under the rule table's stitching mutex (`Rules::stitchingMutex`),
// which also guards connecting to the signal; the signal guards its own slot list and calls its
// slots on the emitting thread (the tracking chain's output thread).
// Failure mode: none of its own; a slot's exception leaves the emission.

#include <pellin/clustering/ClusterMap.h>
#include <ytl/Frames.h>
#include <ytl/PointTypes.h>
#include <ytl/Signal.h>

namespace varnello {
namespace pellin {

template <class P>
class ObjectStitchingParameter {
public:
    using Map = varnello::modules::TrackableMap<ytl::FrameOf_t<P>>;

    static ObjectStitchingParameter& instance();

    ObjectStitchingParameter(const ObjectStitchingParameter&) = delete;
    ObjectStitchingParameter& operator=(const ObjectStitchingParameter&) = delete;

    /// The last known row of every followed trackable; under the rule table's stitching mutex.
    Map& lastKnownTrackables() { return lastKnownTrackables_; }
    ytl::Signal<const Map&>& stitchedTrackables() { return stitchedTrackables_; }

private:
    ObjectStitchingParameter() = default;
    ~ObjectStitchingParameter() = default;

    Map lastKnownTrackables_;
    ytl::Signal<const Map&> stitchedTrackables_;
};

extern template class ObjectStitchingParameter<ytl::Cart<float, frames::World>>;

}  // namespace pellin
}  // namespace varnello
