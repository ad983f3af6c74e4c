#pragma once

// The PTZ control logic: which camera follows which trackable, and keeping the following cameras
// pointed. It keeps the latest state of every trackable, the PTZ camera rule of every zone, the
// trackables inside each zone, the violations since the last pass and the assignment table, runs
// its executor on every trackable update while control is enabled, and republishes every update
// with the IP of the camera that follows each trackable. Cameras are commanded only through point
// tasks sent to the processor's worker.
//
// Threading: as ProcessorControlLogicInterface: the caller holds the processor lock for every
// operation but pulse, connectTrackackableCamera and publishTrackableCamera (the signal has its own
// lock and calls its slots with none held); the logic calls back into its host (which
// takes the same recursive lock on the same thread) and has no lock of its own.
// Failure mode: problems are logged on "PTZ Logic" and the step goes on. A trackable whose centroid
// is not finite is no candidate and drives no camera; a zone rule whose source id is no uuid is
// skipped with a warning. createExecutor and the timing constructor throw the timing's
// validation error; createExecutor then keeps the previous executor, already reset.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <camera_ptz/processor/AssignmentInputs.h>
#include <camera_ptz/processor/CameraAssignment.h>
#include <camera_ptz/processor/CameraZoneViolation.h>
#include <camera_ptz/processor/ControlHost.h>
#include <camera_ptz/processor/ExecuteInterface.h>
#include <camera_ptz/processor/ProcessorControlLogicInterface.h>
#include <core/StateValues.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Signal.h>

namespace ptz_camera {

struct ProcessorControlOptions {
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    /// The time of sent tasks and of the 3 s idle rule of delayed tasks.
    Clock clock = &std::chrono::system_clock::now;
    /// The timed executor's period instead of the timing's interval (zero: the interval).
    std::chrono::milliseconds timingPeriod{0};
};

class ProcessorControl : public ProcessorControlLogicInterface, public LoggedComponent {
public:
    using Clock = ProcessorControlOptions::Clock;
    using AssignmentTable = std::map<TrackableID, ControlInterface*>;

    using Options = ProcessorControlOptions;

    /// The event-driven executor.
    explicit ProcessorControl(ControlHost& host, Options options = {});
    /// The executor of a stored camera timing (ProcessorSettings): timed when switching is on, else
    /// event-driven. Throws the timing's error (a value out of range).
    ProcessorControl(ControlHost& host, const varnello::pellin::CameraTiming& timing, Options options = {});
    ProcessorControl(const ProcessorControl&) = delete;
    ProcessorControl& operator=(const ProcessorControl&) = delete;
    /// Stops the executor and releases every camera of the table (without calling back into the
    /// host, which may be destroying this logic); the cameras of the table must still exist (the
    /// processor destroys its logic before its camera set, and releases a camera that leaves the
    /// set with unassignCamera first).
    ~ProcessorControl() override;

    void pulse(std::unique_ptr<CameraTask> task) override;
    void zoneViolation(const varnello::pellin::EventZoneViolation& violation,
                       const varnello::pellin::CameraFollow& follow) override;
    void containedTrackablesUpdate(const ContainedTrackablesMap& contained) override;
    varnello::pellin::CameraTrackableValuesMap
    trackableStateUpdate(const varnello::pellin::TrackableValuesMap& update) override;
    void rulesUpdate(const varnello::pellin::RuleTable& rules) override;
    void deletions(const std::vector<TrackableID>& ids) override;
    void reset() override;
    void start() override;
    varnello::ytl::Connection connectTrackackableCamera(const TrackableCameraSlot& slot) override;
    void publishTrackableCamera(const varnello::pellin::CameraTrackableValuesMap& published) override;
    void createExecutor(const varnello::pellin::CameraTiming& timing) override;
    void test(const std::vector<TrackableID>& ids, bool insert) override;
    void assignCameras() override;
    std::size_t activeCamerasSize() const override;

    bool assignCamera(TrackableID id, ControlInterface* camera) override;
    bool unassignCamera(TrackableID id) override;

    // ---- read by the tests and the executors --------------------------------------------------
    const AssignmentTable& assignmentTable() const { return assignments_; }
    const TrackableStates& stateTable() const { return states_; }
    const ZoneRules& zoneRules() const { return zoneRules_; }
    const ExecuteInterface& executor() const { return *executor_; }
    ControlHost& host() const { return host_; }

protected:
    friend class DefaultControl;
    friend class CameraTimingControl;

    void process();
    /// The automatic assignment of a free camera: camera, table entry, driven.
    void assignCamera(TrackableID id, const varnello::core::StateValues& state, ControlInterface* camera);
    /// The candidates of the zones of enabled rules, then the optimal assignment.
    void assignCamerasOptimal();
    /// The free cameras go to the candidates at least cost; the result marks, per candidate,
    /// whether it got a camera.
    std::vector<bool> assignCamerasOptimal(const std::vector<AssignmentCandidate>& candidates, int maxOrder);
    /// A start event: the nearest free camera that sees the trackable.
    void assignClosestCamera(TrackableID id);
    /// A point task towards the trackable for its camera; nothing for an id without a camera or a
    /// centroid that is not finite.
    void driveCamera(TrackableID id, const varnello::core::StateValues& state, ControlInterface* camera);
    bool outsideFOV(const varnello::core::StateValues& state, const ControlInterface* camera) const;
    /// Releases every camera that follows automatically; the hand-followed ones stay.
    void unassignCameras();
    /// Drives each following camera towards its trackable; an automatic camera whose trackable left
    /// its view is released instead (a hand-followed one is left alone). skipAutomatic passes the
    /// automatic cameras over. True when a camera was released.
    bool driveFollowing(bool skipAutomatic);
    /// The violation queue and the contained table emptied: the end of every executor pass.
    void endPass();

    std::unique_ptr<ExecuteInterface> create(const varnello::pellin::CameraTiming& timing);
    std::unique_ptr<ExecuteInterface> create();

    const std::vector<CameraZoneViolation>& violations() const { return violations_; }
    std::chrono::system_clock::time_point now() const { return options_.clock(); }

private:
    /// The state table made equal to the update's states, rewritten in place.
    void refreshStates(const varnello::pellin::TrackableValuesMap& update);
    void driveTestTarget(const varnello::pellin::TrackableValuesMap& update);
    /// The update with the camera column of the assignment table.
    varnello::pellin::CameraTrackableValuesMap republish(const varnello::pellin::TrackableValuesMap& update);
    /// Every entry released and the tables emptied.
    void releaseAll();

    ControlHost& host_;
    Options options_;
    ZoneRules zoneRules_;
    AssignmentTable assignments_;
    ContainedTrackables contained_;
    TrackableStates states_;
    std::vector<CameraZoneViolation> violations_;
    /// The keys of the last update, kept to spare the republish an allocation.
    std::vector<TrackableID> keys_;
    varnello::ytl::Signal<const varnello::pellin::CameraTrackableValuesMap&> trackableCamera_;
    bool testFlag_ = false;
    std::unique_ptr<ExecuteInterface> executor_;
};

}  // namespace ptz_camera
