#pragma once

// The event-driven executor: on every trackable update it keeps the following cameras pointed,
// releases the automatic cameras whose target left their view, applies the queued violations (only
// the last stop when one is queued: every automatic camera released; otherwise each start gets the
// closest free camera) and reassigns the free cameras when a stop, a release or a deletion asks
// for it.
//
// Threading: as ExecuteInterface (processor lock held by the caller). Failure mode: none thrown;
// a followed trackable missing from the update is logged and passed over.

#include <vector>

#include <camera_ptz/processor/ControlExecution.h>
#include <camera_ptz/processor/ExecuteInterface.h>

namespace ptz_camera {

class DefaultControl : public ControlExecution, public ExecuteInterface {
public:
    explicit DefaultControl(ProcessorControl* control) : ControlExecution(control) {}

    void process() override;
    void test(const std::vector<varnello::pellin::TrackableID>&, bool) override {}
    void assignCameras() override {}
    /// Releases the cameras of the ids (a hand-followed one becomes automatic again); the next
    /// pass reassigns.
    void deletions(const std::vector<varnello::pellin::TrackableID>& ids) override;
    void reset() override { reassign_ = false; }
    void start() override {}

private:
    bool reassign_ = false;
};

}  // namespace ptz_camera
