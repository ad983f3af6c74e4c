#pragma once

// The executor of the PTZ control logic: what runs on every trackable update and on deletions,
// and the switch and diagnostic of the timed executor. Two kinds: the event-driven DefaultControl
// and the timed CameraTimingControl.
//
// Threading: every operation but test runs with the processor lock held by the caller, as the
// logic's own operations do; an executor works on the logic's tables through ControlExecution.
// Failure mode: nothing throws; problems are logged on the logic's "PTZ Logic".

#include <vector>

#include <pellin_types/TrackableID.h>

namespace ptz_camera {

class ExecuteInterface {
public:
    virtual ~ExecuteInterface();
    /// The pass on a trackable update while control is enabled.
    virtual void process() = 0;
    virtual void test(const std::vector<varnello::pellin::TrackableID>& ids, bool insert) = 0;
    /// The periodic reassignment (timed executor only).
    virtual void assignCameras() = 0;
    virtual void deletions(const std::vector<varnello::pellin::TrackableID>& ids) = 0;
    virtual void reset() = 0;
    virtual void start() = 0;
};

}  // namespace ptz_camera
