#pragma once

// The PTZ processor: the set of PTZ cameras (one driver per camera address), their activation, the
// camera-task worker, the control logic that assigns cameras to trackables, the JSON command group
// "PTZ", run-time editing of the camera set, manual following, and writing the cameras back into
// the settings.
//
// Threading. The processor lock (recursive) guards the camera set, the flags, the camera-state
// connection table, the frame to remove, the activation handles and every call into the control
// logic; the logic calls back into the processor on the same thread (getCamera, activeCameras, ...),
// hence recursive. The worker lock belongs to the task queue (CameraTaskQueue.h): it may be taken
// while the processor lock is held, never the other way round. Threads that enter: the pipeline's
// (the six slots), the message board's dispatch thread (the commands), the camera-timing thread
// (assignCameras), the task worker, the activation tasks, the drivers' completion and reporting
// threads, and the owner's (construction, startCameras, finalize, destruction). An activation run
// never holds the processor lock while it waits, and slotTrackableMap emits the republished
// trackables after releasing it, so their slots may take long or send commands.
//
// Failure mode. The constructor never throws: each of its steps (camera load, control logic,
// camera-models file, command subscription) is guarded on its own, logged, and the others still
// run; a stored camera timing that does not validate is logged and the event-driven control used.
// The editing operations throw std::runtime_error with the reply's text and leave the camera set
// as it was when they refuse. A camera that leaves the set is released from the assignment,
// disconnected and shut down first. Destruction ends an activation wait of a command in flight and
// waits for the command, so no handler runs on a destroyed processor.
//
// No protobuf here: the owner's camera-state list is bound into the fill function of addCameraState.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <camera_ptz/camera/CameraConfig.h>
#include <camera_ptz/camera/ControlInterface.h>
#include <camera_ptz/processor/CameraActivation.h>
#include <camera_ptz/processor/CameraTask.h>
#include <camera_ptz/processor/ControlHost.h>
#include <camera_ptz/processor/ProcessorControlLogicInterface.h>
#include <logging_manager/LoggedComponent.h>
#include <message_board/CommandInterface.h>
#include <pellin/rules_events/CameraTiming.h>
#include <pellin/rules_events/Rule.h>
#include <pellin_types/EventZoneViolation.h>
#include <pellin_types/TrackableID.h>
#include <pellin_types/TrackableValues.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {
class SettingsManager;
class TransformManager;
namespace pellin {
struct CameraTiming;
}
}  // namespace varnello

namespace ptz_camera {

class CameraTaskQueue;
struct CameraSettings;

/// The control logic of a processor from the stored camera timing (ProcessorSettings):
/// makeProcessorControl (the real logic) or a test's own.
using ControlFactory = std::function<std::unique_ptr<ProcessorControlLogicInterface>(
    ControlHost& host, const varnello::pellin::CameraTiming& timing)>;

/// The real control logic (ProcessorControlFactory.cpp): the executor chosen from the stored
/// camera timing; an executor that cannot be made is logged and the event-driven one used, so the
/// processor never goes without logic for it.
std::unique_ptr<ProcessorControlLogicInterface> makeProcessorControl(ControlHost& host,
                                                                     const varnello::pellin::CameraTiming& timing);

/// What the owner appends for one camera to its camera-state list (the list is bound by the owner).
using CameraStateFill = std::function<void(ControlInterface& camera)>;

// The checks of the editing commands; each throws std::runtime_error with the reply's text.
void validateAddCameraParameters(const CameraConfig& config);
void validateEditCameraParameters(const varnello::json::JsonClientCameraConfig& json);
/// Polygon (at least three points, not all at the origin), sector (not all zeros), rectangle (two
/// different corners); other zones and an empty pointer pass.
void validateFieldOfViewZone(const varnello::json::ZonePtr& zone);

/// What a test changes of a processor; the defaults are the production values.
struct ProcessorOptions {
    /// The clock of the task worker.
    std::function<std::chrono::system_clock::time_point()> clock = &std::chrono::system_clock::now;
    /// The activation run waits at most passes rounds of up to passWait per unfinished camera.
    int activationPasses = 100;
    std::chrono::milliseconds activationPassWait{100};
};

class Processor : public varnello::json::CommandInterfaceServer,
                  public LoggedComponent,
                  public CameraTaskHost,
                  public ControlHost {
public:
    using Clock = std::function<TimePoint()>;
    using StateReport = ControlInterface::StateReport;
    using StateSignal = varnello::ytl::Signal<StateReport>;
    using ConfigSignal = varnello::ytl::Signal<>;
    using Parameters = varnello::json::CommandInterface::Parameters;
    using Params = boost::optional<boost::property_tree::ptree>;

    using Options = ProcessorOptions;

    /// Reads the settings once (readProcessorSettings), loads their cameras, makes the control logic
    /// from their camera timing with control (an empty factory
    /// leaves the processor without logic: the slots then do nothing), reads the camera-models file
    /// and subscribes the commands. The transform and settings managers outlive the processor.
    /// configUpdate (may be empty) tells the owner that the camera configuration changed; the owner
    /// saves and calls finalize. Never throws.
    Processor(varnello::TransformManager& transforms, varnello::SettingsManager& settings,
              const std::string& cameraModelsPath, std::function<void()> configUpdate,
              ControlFactory control = &makeProcessorControl, Options options = Options());
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
    /// Closes the commands (a command in flight ends its activation wait and is waited for), waits
    /// for the one-camera activation runs, disconnects the camera states, destroys the control
    /// logic, stops the worker, then releases the cameras; activations still running are waited for
    /// last.
    ~Processor() override;

    // ---- command server -----------------------------------------------------------------------
    std::string group() const override { return "PTZ"; }
    /// The eighteen commands, in the order of the command table, through subscribeCommand.
    void subscribeToCommands() override;
    void unsubscribe() override;

    // ---- operations of the pipeline manager ---------------------------------------------------
    /// Activates every camera of the set (the worker stopped first, started again when a camera
    /// started); the number of started cameras.
    std::size_t startCameras();
    std::size_t camerasSize() const;
    bool camerasEmpty() const;
    bool enabled() const;
    void setEnabled(bool enabled);
    varnello::ytl::Connection connectCameraConfigUpdate(const std::function<void()>& slot);
    /// Every state report of every camera, on the reporting driver's thread.
    varnello::ytl::Connection connectCameraStateUpdate(const std::function<void(StateReport)>& slot);
    /// The trackables republished with the address of the camera following each, on the thread of
    /// slotTrackableMap without the processor lock; empty connection without control logic.
    varnello::ytl::Connection
    connectTrackackableCamera(const std::function<void(const varnello::pellin::CameraTrackableValuesMap&)>& slot);

    // The slots. Trackable states, rules and the camera timing always reach the logic; contained
    // trackables, deletions and violations only while the control is enabled.
    void slotTrackableMap(const varnello::pellin::TrackableValuesMap& trackables);
    void slotContainedTrackables(const ProcessorControlLogicInterface::ContainedTrackablesMap& contained);
    void slotDeletions(const std::vector<varnello::pellin::TrackableID>& deletions);
    void slotEventZoneViolations(const varnello::pellin::EventZoneViolation& violation,
                                 varnello::pellin::CameraFollow follow);
    void slotRuleChange(const varnello::pellin::RuleTable& rules);
    /// A timing that does not validate is logged and the previous control stays.
    void slotCameraTimingChange(const varnello::pellin::CameraTiming& timing);

    /// fill once for the camera of ip, or for every camera (address order) when ip is empty; false
    /// (logged "Cannot find IP: ") for an address not in the set.
    bool addCameraState(const std::string& ip, const CameraStateFill& fill);
    /// Writes the cameras into "Sensors.PTZCamera" and the transforms; removes the frame of every
    /// camera removed or renamed since the last call, unless a camera took its name again. Throws std::runtime_error("finalize: storeTransforms failed") when
    /// the transforms cannot be stored (fewer than two frames), the cameras already written.
    void finalize(varnello::TransformManager& transforms, varnello::SettingsManager& settings);

    // ---- operations of the commands, the tasks and the control logic --------------------------
    /// The driver of ip; empty and the error "Cannot find IP: " + ip when the set has none.
    std::shared_ptr<ControlInterface> getCamera(const std::string& ip) override;
    /// The cameras active and started, by address.
    Cameras activeCameras() override;
    bool hasInactiveCamera() override;
    bool hasUnassignedCamera() override;
    /// The logic's periodic reassignment, under the processor lock.
    void assignCameras();
    /// The same for the timing thread: the lock taken by a try loop that stops once giveUp answers
    /// true (false then, nothing done).
    bool assignCameras(const GiveUp& giveUp) override;
    /// The logic's new executor, under the processor lock; throws the timing's validation error
    /// (the previous executor stays).
    void createExecutor(const varnello::pellin::CameraTiming& timing);
    /// The logic's diagnostic of the timed executor, under the processor lock.
    void test(const std::vector<varnello::pellin::TrackableID>& ids, bool insert);
    bool getControlEnabled() override;
    /// Stores the flag, then starts (true) or resets (false) the control logic.
    void setControlEnabled(bool enabled);
    void enableManualMode(bool manual);
    bool manualMode() const;
    const std::string& getServerCameraModelsJson() const { return cameraModelsJson_; }
    /// The driver factory (DriverFactory.h).
    std::shared_ptr<ControlInterface> createCameraControl(const CameraConfig& config) const;
    /// The activation run over these cameras; the number started. Never throws.
    std::size_t startFewCameras(const CameraMap& cameras);
    /// Activates the camera of ip while an activation is pending and waits for the run; the wait
    /// ends early once the processor closes.
    void launchOneCameraActivation(const std::string& ip);

    /// True while an inserted or modified camera's activation has not ended.
    bool activationPending() const;
    void clearActivationPending();
    /// Calls the configuration-update callback when there is one (the owner saves).
    void saveCameraConfiguration();
    /// Emits the camera-configuration-update signal; nothing once the processor closes.
    void emitCameraConfigUpdate();
    /// True for "world" and for a frame of the transforms that no camera of the set owns (a
    /// LiDAR's): a camera of that name would overwrite its transform at the next save.
    bool isForeignFrame(const std::string& name) const;
    /// The processor lock, for the commands that read or change several things at once.
    std::recursive_mutex& mutex() const { return mutex_; }

    // ---- camera tasks -------------------------------------------------------------------------
    /// Queues the task at when; false (the task destroyed, a warning on "PTZ") when the worker is
    /// stopped.
    bool sendCameraTask(std::unique_ptr<CameraTask> task, TimePoint when) override;
    void startWorker();
    void stopWorker();
    /// Runs one task on the calling thread; a null task logs "PTZ Task Processor: unhandled request".
    void taskProcess(CameraTask* task);
    std::size_t taskQueueLength() const;
    /// A go-home task for a started camera following nothing, when its model enables it; with a
    /// delay into the delayed queue (the control logic decides about it when due).
    void driveUnassignedHome(const std::shared_ptr<ControlInterface>& camera,
                             boost::optional<std::chrono::milliseconds> delay);
    /// driveUnassignedHome with 3 s for every camera of the set.
    void driveAllUnassignedHome() override;
    std::shared_ptr<CameraTaskQueue> taskQueue() override { return tasks_; }
    std::function<void()> configUpdateCallback() override { return configUpdate_; }

    // ---- camera-set editing and manual follow -------------------------------------------------
    /// Adds the camera (replacing a camera of the same name); false, the set unchanged, when its
    /// address belongs to another camera or no driver could be made. Throws for a name that would
    /// overwrite another frame ("world" or a LiDAR's).
    bool insertCamera(const CameraConfig& config);
    /// Changes the camera of json's address in place, or moves it to newIp; false, the set
    /// unchanged, when the camera is unknown, the name is another camera's, newIp is taken or no
    /// driver could be made.
    bool modifyCamera(const varnello::json::JsonClientCameraConfig& json, bool isNewIp, const std::string& newIp);
    bool modifyCameraPose(const CameraConfig& config);
    /// Reads, checks and applies an EditCamera; with activate, saves and activates the camera.
    void editCamera(const boost::property_tree::ptree& params, bool activate);
    /// Removes the camera (released, disconnected, shut down); false when unknown.
    bool removeCamera(const std::string& ip);
    CameraConfig populateCamera(const Params& params) const;
    CameraConfig populateCameraCalibration(const Params& params) const;
    varnello::json::JsonClientCameraConfig populateEditCamera(const boost::property_tree::ptree& params) const;
    std::string populateRemoveCamera(const Params& params) const;
    /// The GetCameras reply: every camera's JSON without its password.
    std::string getCamerasJson() const;
    /// The GetCameraModels reply; {} as the result without a models text.
    std::string getCameraModelsJson() const;
    /// {"reply": "OK"} unless params name a camera that is missing or not started (the FAIL text,
    /// the address escaped); the result says which.
    bool setJsonReply(const Params& params, std::string& reply);
    /// Makes the camera follow the trackable by hand (on) or releases it; throws the refusals.
    void actionSetCameraFollowObject(const std::string& ip, varnello::pellin::TrackableID id, bool on);
    /// Throws "Camera follow control is not enabled" while the control is off, else stopFollowingAll.
    void actionStopFollowingAll();
    /// Releases every camera following by hand; no go-home.
    void stopFollowingAll() override;
    /// Test aid: the first camera assigned to the reserved test trackable.
    void debugStartCameraFollowing();

private:
    // ---- the command handlers (ProcessorCommands.cpp) -----------------------------------------
    void commandAddCamera(const Parameters& parameters);
    void commandEditCamera(const Parameters& parameters);
    void commandRemoveCamera(const Parameters& parameters);
    void commandGetCameras(const Parameters& parameters);
    void commandAddCameraCalibration(const Parameters& parameters);
    void commandAbsoluteMoveCamera(const Parameters& parameters);
    void commandRelativeMoveCamera(const Parameters& parameters);
    void commandGeoMoveCamera(const Parameters& parameters);
    void commandGetAbsoluteCameraPos(const Parameters& parameters);
    void commandSetCameraFollowObject(const Parameters& parameters);
    void commandStopFollowingAll(const Parameters& parameters);
    void commandGetCameraFollowObject(const Parameters& parameters);
    void commandPointCamera(const Parameters& parameters);
    void commandGetPTZControlEnabled(const Parameters& parameters);
    void commandSetPTZControlEnabled(const Parameters& parameters);
    void commandGetCameraModels(const Parameters& parameters);
    void commandSetHomePos(const Parameters& parameters);
    void commandGotoHomePos(const Parameters& parameters);

    using Lock = std::lock_guard<std::recursive_mutex>;

    // Construction steps, each guarded by the constructor.
    void initialize(const CameraSettings& stored);
    void makeControl(const ControlFactory& control, const varnello::pellin::CameraTiming& timing);
    void readCameraModels();

    // Under the processor lock.
    void insertLoaded(const CameraConfig& config);
    /// Releases the camera from the assignment, disconnects its state and shuts it down, then
    /// drops it from the set.
    void retireCamera(Cameras::iterator camera);
    void disconnectState(const std::string& ip);
    void connectState(const std::string& ip, ControlInterface& driver);
    Cameras::iterator findByName(const std::string& name, const std::string& exceptIp);
    /// A camera named `name` now goes by `newName` (or leaves the set): its frame goes at the next save.
    void leaveName(const std::string& name, const std::string& newName);
    /// Removes the frames of the names left since the last save that no camera holds now.
    void removeLeftFrames(varnello::TransformManager& transforms);
    /// The set holds this driver under ip (an edit may have replaced or removed it since a run began).
    bool holds(const std::string& ip, const ControlInterface& driver) const;

    // Activation run steps.
    /// Disconnects the cameras' states and shuts them down, under the processor lock.
    void prepareRun(const CameraMap& cameras);
    /// Model data, state slots, the activations and their bounded wait; what started.
    std::size_t runActivation(const CameraMap& cameras);
    std::size_t finishRun(const ActivationRun& run, const CameraMap& cameras);
    bool closing() const;
    /// Drops the finished one-camera runs; under the closing mutex.
    void pruneFinishedRuns();

    void pulse(std::unique_ptr<CameraTask> task);

    varnello::TransformManager& transforms_;
    varnello::SettingsManager& settings_;
    const Options options_;
    const std::string cameraModelsPath_;
    std::string cameraModelsJson_;
    const std::function<void()> configUpdate_;

    mutable std::recursive_mutex mutex_;
    Cameras cameras_;
    // Held by the drivers' state slots, so a driver that outlives the processor reaches no freed signal.
    const std::shared_ptr<StateSignal> stateSignal_;
    // Each camera's state slot, by address, forwarding onto stateSignal_.
    varnello::ytl::ScopedConnectionMap<std::string> stateConnections_;
    ConfigSignal configSignal_;
    std::unique_ptr<ProcessorControlLogicInterface> logic_;
    bool controlEnabled_ = true;
    bool enabled_ = false;
    bool manualMode_ = true;
    bool activationPending_ = false;
    // The names cameras left (removed or renamed) since the last save: their frames go at finalize,
    // unless a camera has taken the name again by then.
    std::set<std::string> framesToRemove_;

    // The closing flag ends the activation waits of commands in flight.
    mutable std::mutex closingMutex_;
    std::condition_variable closingChanged_;
    bool closing_ = false;
    // One-camera runs started by launchOneCameraActivation, waited for by the destructor.
    std::vector<std::future<void>> oneCameraRuns_;

    std::shared_ptr<CameraTaskQueue> tasks_;
    // Activations still running when their run stopped waiting; destroyed last.
    std::vector<std::future<bool>> activationHandles_;
};

}  // namespace ptz_camera
