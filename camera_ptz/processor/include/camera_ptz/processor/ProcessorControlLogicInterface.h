#pragma once

// The PTZ control logic as its processor holds it: the slots of the pipeline's outputs (trackables,
// contained trackables, deletions, zone violations, rules, camera timing), the delayed tasks of the
// worker, the control switch (reset, start), the republished trackables with the following camera,
// and the manual follow of the "PTZ" commands.
//
// Threading: every operation but pulse, connectTrackackableCamera and publishTrackableCamera runs
// with the processor lock held by the caller (the logic has no lock of its own for its tables);
// pulse runs on the task worker without it and touches none of the tables. trackableStateUpdate
// computes the republished map under the lock; the caller releases the lock and then delivers it
// with publishTrackableCamera, so a slot that takes long or calls back into the processor holds no
// command, timing or worker thread.
// Failure mode: problems are logged on "PTZ Logic" and the step goes on; only createExecutor
// throws (a camera timing that does not validate: the previous executor stays, already reset).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include <camera_ptz/processor/CameraTask.h>
#include <pellin/rules_events/CameraTiming.h>
#include <pellin/rules_events/Rule.h>
#include <pellin_types/EventZoneViolation.h>
#include <pellin_types/TrackableID.h>
#include <pellin_types/TrackableValues.h>
#include <ytl/Connection.h>

namespace ptz_camera {

class ControlInterface;

class ProcessorControlLogicInterface {
public:
    using TrackableID = varnello::pellin::TrackableID;
    using ContainedTrackablesMap = std::map<boost::uuids::uuid, std::set<TrackableID>>;
    using TrackableCameraSlot = std::function<void(const varnello::pellin::CameraTrackableValuesMap&)>;

    /// The reserved trackable id (all bits set) that starts the test follow mode.
    static constexpr std::uint64_t TEST_TRACKABLE = ~std::uint64_t{0};

    virtual ~ProcessorControlLogicInterface();

    /// A delayed task that fell due: re-sent when its camera is active and idle for 3 s, else
    /// dropped. Worker thread.
    virtual void pulse(std::unique_ptr<CameraTask> task) = 0;
    /// Queues the violation for the next pass.
    virtual void zoneViolation(const varnello::pellin::EventZoneViolation& violation,
                               const varnello::pellin::CameraFollow& follow) = 0;
    /// Replaces the sets of the zones given; the others keep theirs until the next pass.
    virtual void containedTrackablesUpdate(const ContainedTrackablesMap& contained) = 0;
    /// The main step: the executor's pass while control is enabled; returns the update republished
    /// with the camera that follows each trackable (for publishTrackableCamera).
    virtual varnello::pellin::CameraTrackableValuesMap
    trackableStateUpdate(const varnello::pellin::TrackableValuesMap& update) = 0;
    /// Rebuilds the zone rule table; an update without a PTZ camera entry changes nothing.
    virtual void rulesUpdate(const varnello::pellin::RuleTable& rules) = 0;
    virtual void deletions(const std::vector<TrackableID>& ids) = 0;
    /// Releases every camera and empties every table; stops the timing thread.
    virtual void reset() = 0;
    /// Starts the timing thread again (control enabled).
    virtual void start() = 0;
    /// Connects a slot to the republished trackables; any thread.
    virtual varnello::ytl::Connection connectTrackackableCamera(const TrackableCameraSlot& slot) = 0;
    /// Delivers a republished map to the slots of connectTrackackableCamera on the calling thread;
    /// any thread, called without the processor lock. Touches none of the tables.
    virtual void publishTrackableCamera(const varnello::pellin::CameraTrackableValuesMap& published) = 0;
    /// reset, then a new executor for the timing (timed when switching is on, else event-driven).
    /// Throws the timing's validation error; the previous executor then stays, already reset.
    virtual void createExecutor(const varnello::pellin::CameraTiming& timing) = 0;
    /// Diagnostic of the timed executor's ring.
    virtual void test(const std::vector<TrackableID>& ids, bool insert) = 0;
    /// The periodic reassignment of the timed executor.
    virtual void assignCameras() = 0;
    /// The number of active, started cameras.
    virtual std::size_t activeCamerasSize() const = 0;

    /// Manual follow: the camera follows the trackable (the caller then makes it inactive). False
    /// when the trackable has no state, or the camera already follows it by hand.
    virtual bool assignCamera(TrackableID id, ControlInterface* camera) = 0;
    /// Releases the trackable's camera and makes it active again; false when it has none. Also the
    /// release of a camera that leaves the processor's set.
    virtual bool unassignCamera(TrackableID id) = 0;
};

}  // namespace ptz_camera
