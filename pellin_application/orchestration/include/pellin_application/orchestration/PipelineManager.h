#pragma once

// The one object through which the server builds, drives and queries the processing chain: it
// owns the modules, wires them from the settings (`initialize`), starts, stops, pauses, steps,
// seeks and replays them, persists settings changes, manages zones and the sensors' SNMP health,
// and offers signals through which sensor, recording, replay and camera events leave the pipeline.
//
// Threading: every public operation takes the manager's recursive mutex (operations call each
// other while holding it); gRPC call threads, the start-up thread and the completion handler
// contend for it. The relays from module events to the manager's signals run on the module's
// thread without the mutex; the connection, masking and weather handlers take it through the
// queries they call, so they wait while a build runs. The completion handler emits the complete
// signal after releasing the mutex, so a complete slot may call back into the manager. A slot of
// one of the manager's signals must not connect to or emit that same signal.
// Failure mode: run-control operations (`initialize`, `start`, `stop`, ...) return false and leave
// the failure's text as the last error (`getLastError`); accessors, zone, recording and settings
// operations throw std::runtime_error with a sentence.
//
// This header keeps protobuf, FlatBuffers, PCL and gRPC out: every gRPC call includes it. The
// modules live behind a private record (`Members`) defined beside the sources.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include <logging_manager/LoggedComponent.h>
#include <pellin/clustering/ClusterMap.h>
#include <pellin/front_end/FrontEndClouds.h>
#include <pellin/front_end/RawDataPipeline.h>
#include <pellin/fusion_publishing/PublishersSettings.h>
#include <pellin_types/EventZoneViolation.h>
#include <sensor_manager/LidarSettings.h>
#include <sensor_pipeline/SensorParser.h>
#include <ytl/Connection.h>
#include <ytl/Frames.h>
#include <ytl/PointTypes.h>
#include <zone_detector_3d/EventZoneViolationHandler.h>

namespace google::protobuf {
template <typename Element>
class RepeatedPtrField;
}

namespace ptz_camera {
class ControlInterface;
class PtzCameraState;
}  // namespace ptz_camera

namespace varnello {
class SettingsManager;
class TransformManager;

namespace snmp {
class SNMPHostRawData;
}
namespace filter::detection {
class Zone;
class Zone3dPellin;
}  // namespace filter::detection
namespace localization::redesign::estimation::tracking {
class UnicycleSystemModelPDF;
class ConstAccelSystemModelPDF;
}  // namespace localization::redesign::estimation::tracking

namespace pellin {
namespace protobuf {
class SensorState;
class SensorStateList;
}  // namespace protobuf

class FlatbufTCPPublisher;
class Rules;

/// Sets up the file log of the channel "EventZoneViolation" on `path` at level info.
void initializeEventZoneViolationsLogger(const std::string& path);

namespace modules {

template <class P, class PolarT, class VehicleModel, class OtherModel>
class TrackablePipeline;
template <class P, class PolarT>
class MultiCloudPipeline;
template <class Point>
class EventZone3d;
template <class Point>
class EventZoneProcessor;
class StaticCloudPipeline;
template <class P>
class ClassifierScheduler;
struct PipelineWiringSettings;

/// The world-frame modules the manager owns, named once for its callers.
using ManagedPoint = ytl::Cart<float, frames::World>;
using ManagedTrackablePipeline =
    TrackablePipeline<ManagedPoint, K7Polar, localization::redesign::estimation::tracking::UnicycleSystemModelPDF,
                      localization::redesign::estimation::tracking::ConstAccelSystemModelPDF>;
using ManagedMultiCloudPipeline = MultiCloudPipeline<ManagedPoint, K7Polar>;
using ManagedEventZone = EventZone3d<ManagedPoint>;
using ManagedEventZoneProcessor = EventZoneProcessor<ManagedPoint>;
/// The trackable map after object stitching, as the rules hand it on.
using StitchedTrackableMap = varnello::modules::TrackableMap<frames::World>;

class PipelineManager : public LoggedComponent {
public:
    using PipelineMode = RawDataPipeline::PipelineMode;
    using SensorType = varnello::modules::SensorParser::SensorType;
    using ZoneId = boost::uuids::uuid;
    using ZoneMap = std::map<boost::uuids::uuid, std::shared_ptr<filter::detection::Zone3dPellin>>;
    using TriggerState = EventZoneViolation::EventZoneTriggerState;
    using ViolationAction = EventZoneViolationHandler::Action;
    using ViolationActions = std::map<TriggerState, std::set<ViolationAction>>;
    using SensorStates = google::protobuf::RepeatedPtrField<protobuf::SensorState>;
    /// Appends one camera's entry to the list; called under the PTZ processor's lock, so it reads
    /// the driver and must not call back into the processor.
    using CameraStateAdder = std::function<void(ptz_camera::ControlInterface& camera, SensorStates& states)>;
    /// A camera's state report: the driver that reported it and the state.
    using CameraStateReport = std::tuple<ptz_camera::ControlInterface*, ptz_camera::PtzCameraState>;
    using CloudPipelines = std::map<std::string, std::shared_ptr<StaticCloudPipeline>>;
    using SNMPRecord = std::shared_ptr<snmp::SNMPHostRawData>;

    /// Keeps the settings store; builds nothing and reads no settings.
    explicit PipelineManager(std::shared_ptr<SettingsManager> settings);
    /// Stops the pipeline including its input and disconnects the wiring before any module goes.
    ~PipelineManager() override;
    PipelineManager(const PipelineManager&) = delete;
    PipelineManager& operator=(const PipelineManager&) = delete;

    // ---- build -------------------------------------------------------------------------------
    /// Loads the settings file (after upgrading it in place) and builds the whole chain.
    bool initialize(PipelineMode mode, const std::string& settingsFile, const std::string& replayPath,
                    const std::string& recordPath, float startTime, float replayFactor, bool startPaused,
                    bool loopPlayback, int compressionLevel, const std::string& csvFile, bool outputTrackablePoints,
                    bool recordManually, bool rebuildInput);
    /// Builds the chain from the settings already loaded. With rebuildInput false the input side
    /// (raw data pipeline, PTZ processor and their relays) of the previous build stays.
    bool initialize(PipelineMode mode, const std::string& replayPath, const std::string& recordPath, float startTime,
                    float replayFactor, bool startPaused, bool loopPlayback, int compressionLevel,
                    const std::string& csvFile, bool outputTrackablePoints, bool recordManually, bool rebuildInput);
    bool initializeLiveModeWithDefaults(const std::string& settingsFile, bool rebuildInput);
    bool initializePlaybackModeWithDefaults(const std::string& settingsFile, const std::string& replayPath,
                                            bool enableSeek, bool rebuildInput);

    // ---- signals -------------------------------------------------------------------------------
    ytl::Connection connectComplete(const std::function<void()>& slot);
    /// The complete signal; the connection ends at the next build or stop.
    void connectCompleteResetable(const std::function<void()>& slot);
    ytl::Connection connectStartLogging(const std::function<void()>& slot);
    ytl::Connection connectStopLogging(const std::function<void()>& slot);
    /// True when a playback loops back to its start, false from resetTrackable(false).
    ytl::Connection connectResetTracker(const std::function<void(bool)>& slot);
    ytl::Connection connectSNMPSensorHealthUpdate(const std::function<void(SNMPRecord)>& slot);
    ytl::Connection connectSensorHealthUpdate(const std::function<void(const protobuf::SensorStateList&)>& slot);
    ytl::Connection connectSensorSpunUp(const std::function<void(const std::string&)>& slot);
    /// Sensor host and connected flag, after the SNMP cache and the published state were updated.
    ytl::Connection connectSensorConnectionChange(const std::function<void(const std::string&, bool)>& slot);
    ytl::Connection
    connectSensorAuthenticationFailed(const std::function<void(const std::string&, const std::string&)>& slot);
    ytl::Connection connectOutOfDiskSpace(const std::function<void()>& slot);
    /// The PTZ processor's camera state reports (live mode with PTZ), on the camera's reporting
    /// thread; the driver lives while the slot runs.
    ytl::Connection connectCameraStateUpdate(const std::function<void(const CameraStateReport&)>& slot);
    ytl::Connection connectCameraConfigUpdate(const std::function<void()>& slot);
    /// The event-zone processor's violations; throws before the first build.
    ytl::Connection connectEventZoneViolations(const std::function<void(const EventZoneViolation&)>& slot);
    /// The stitched trackables of the rule table; throws before the first build.
    ytl::Connection connectStitchedTrackables(const std::function<void(const StitchedTrackableMap&)>& slot);

    // ---- run control ---------------------------------------------------------------------------
    bool start(bool startInput);
    bool stop(bool stopInput);
    bool pause();
    bool resume();
    bool step(std::chrono::milliseconds duration);
    bool seek(std::chrono::nanoseconds position);
    bool replay();
    void reset(bool resetPublishers);
    bool resetTrackable(bool rebuild);
    bool isRunning();
    bool isPaused();
    std::string getLastError();
    void setLastError(const std::string& error);

    // ---- recording and replay parameters --------------------------------------------------------
    void getRecordingParams(std::string& path, int& compressionLevel);
    void setRecordingParams(const std::string& path, int compressionLevel);
    void getReplayParams(std::string& path, float& startTime, float& replayFactor, bool& startPaused, bool& loop);
    void setReplayParams(const std::string& path, float startTime, float replayFactor, bool startPaused, bool loop);
    /// The player's time stamp in nanoseconds; 0 without a raw data pipeline.
    float getReplayTimestamp();
    /// The replay position in seconds from the recording's first packet, the unit of the start
    /// time that setReplayParams takes; 0 without a raw data pipeline.
    float getReplayPosition();
    /// Stops, switches to replay and takes the recording's settings file for the next playback.
    bool setYrec(const std::string& settingsPath);
    void startRecording();
    void stopRecording();
    bool isRecorderLogging();

    // ---- publisher ports -----------------------------------------------------------------------
    /// The port in use for the type, -1 without publishers or for a type not configured.
    int getTCPPublisherPortNumber(PublisherType type);
    bool isTCPPublisherPortNumberChanged(const std::string& settingsPath);
    static int getDefaultTcpPublisherPortNumber(PublisherType type);

    // ---- queries, switches and persistence -------------------------------------------------------
    PipelineMode getMode();
    void setMode(PipelineMode mode);
    std::string getCurrentSettingsFilePath();
    void setCurrentSettingsFilePath(const std::string& path);
    SettingsManager& getSettingsManager();
    /// Runs `work` on the settings store under the manager's mutex, so that no build or save of
    /// another thread reads or replaces the store meanwhile. `work` may call the manager's
    /// operations (the mutex is recursive), its save among them, which takes the settings-file
    /// lock after this mutex as the lock order asks.
    void withSettings(const std::function<void(SettingsManager&)>& work);
    TransformManager& getTransformManager();
    /// The owner of the raw data pipeline; empty before the first build.
    std::unique_ptr<RawDataPipeline>& getRawDataPipeline();
    CloudPipelines& getCloudPipelines();
    ManagedTrackablePipeline& getTrackablePipeline();
    ManagedMultiCloudPipeline& getMultiCloudPipeline();
    std::uint64_t getNumLidars();
    std::uint64_t getNumCameras();
    std::vector<std::string> getSensorNames(SensorType type);
    /// The program folder's "settings/simplified_settings.json"; takes no lock.
    static std::string getSimplifiedSettingsPath();
    bool getWeatherAlertEnabled();
    bool getMaskingEnabled();
    bool getPTZEnabled();
    void setPTZEnabled();
    bool getRulesEnabled();
    void setRulesEnabled();
    /// Returns when a PTZ processor exists, else throws.
    void checkPTZCameraProcessor();
    /// `add` for the camera configured with the address, or for every camera with an empty
    /// address; false without a PTZ processor or when no camera has the address.
    bool addCameraState(const std::string& cameraAddress, SensorStates& states, const CameraStateAdder& add);
    /// Sets each (key, value) at the settings' current path, in order, then saves the settings file.
    void saveDataViaSettingsManager(const std::vector<std::pair<std::string, std::string>>& pairs);

    // ---- inclusion and exclusion zones ------------------------------------------------------------
    void addInclusionZone(const std::shared_ptr<filter::detection::Zone3dPellin>& zone);
    void addExclusionZone(const std::shared_ptr<filter::detection::Zone3dPellin>& zone);
    void editInclusionZone(const std::shared_ptr<filter::detection::Zone>& footprint, double zMin, double zMax,
                           bool enabled, const ZoneId& id);
    void editExclusionZone(const std::shared_ptr<filter::detection::Zone>& footprint, double zMin, double zMax,
                           bool enabled, const std::vector<std::string>& sensorNames, const ZoneId& id);
    void removeInclusionZone(const ZoneId& id);
    void removeExclusionZone(const ZoneId& id);
    void removeAllInclusionZones();
    void removeAllExclusionZones();
    void setInclusionZonesEnabled(bool enabled);
    void setExclusionZonesEnabled(bool enabled);
    bool getInclusionZonesEnabled();
    bool getExclusionZonesEnabled();
    ZoneMap getInclusionZoneMap();
    ZoneMap getExclusionZoneMap();

    // ---- event zones ---------------------------------------------------------------------------
    void addEventZone(const std::shared_ptr<ManagedEventZone>& zone);
    void editEventZone(std::chrono::milliseconds debounceTime, int sensitivity,
                       const std::shared_ptr<filter::detection::Zone>& footprint, double zMin, double zMax,
                       bool enabled, const ZoneId& id);
    void removeEventZone(const ZoneId& id);
    void removeAllEventZones();
    void setEventZonesEnabled(bool enabled);
    void setEventZonesLogToFileEnabled(bool enabled);
    bool getEventZonesEnabled();
    bool getEventZonesLogToFileEnabled();
    ManagedEventZoneProcessor& getEventZoneProcessor();
    void setEventZoneViolationRecordEnabled(bool enable);
    bool getEventZoneViolationRecordEnabled();
    // The legacy violation actions; the system keeps no such table, so each one throws.
    void addEventZoneViolationAction(const ZoneId& id, TriggerState trigger, ViolationAction action);
    void removeEventZoneViolationAction(const ZoneId& id, TriggerState trigger, ViolationAction action);
    void removeEventZoneViolationTrigger(const ZoneId& id, TriggerState trigger);
    void updateEventZoneViolationAction(const ZoneId& id, TriggerState trigger, ViolationAction oldAction,
                                        ViolationAction newAction);
    void updateEventZoneViolationTrigger(const ZoneId& id, TriggerState oldTrigger, TriggerState newTrigger);
    ViolationActions getEventZoneViolationActions(const ZoneId& id);

    // ---- SNMP health -----------------------------------------------------------------------------
    /// The cached record of the host, empty when none; the cache guards itself (no manager lock).
    SNMPRecord getSNMPCache(const std::string& host);
    std::vector<SNMPRecord> getAllSNMPCache();

    /// The private state; defined beside the sources.
    struct Members;

private:
    // Wiring phases (the build's steps in order; each runs under the mutex).
    void buildInputSide(PipelineMode mode, const std::string& replayPath, const std::string& recordPath,
                        float startTime, float replayFactor, bool startPaused, bool loopPlayback, int compressionLevel,
                        bool recordManually);
    void buildProcessing(PipelineMode mode, bool rebuildInput, bool recordManually);
    void connectRules();
    // The PTZ processor (live mode): made with its save callback, fed by the rules, relayed.
    void buildPtzProcessor(PipelineMode mode);
    void closePtzProcessor();
    std::function<void()> ptzSaveCallback(const std::shared_ptr<std::atomic<bool>>& closing);
    void connectPtzInputs();
    void connectPtzRelays();
    void buildChains(bool rebuildInput, const std::shared_ptr<ClassifierScheduler<ManagedPoint>>& scheduler);
    void buildTrackableSerializer();
    void connectLiveRelays(bool rebuildInput);
    bool wireLidars(PipelineMode mode, const std::string& csvFile, bool outputTrackablePoints);
    std::shared_ptr<StaticCloudPipeline> makeLidarModules(const std::string& name,
                                                          const PipelineWiringSettings& wiring);
    void connectLidarReset(const std::string& name);
    void connectCloudBranch(const std::string& name, const std::shared_ptr<StaticCloudPipeline>& frontEnd,
                            const std::shared_ptr<FlatbufTCPPublisher>& configuration);
    void connectSensorHealthPublication();
    void connectLidarLiveRelays(const std::string& name, const std::shared_ptr<StaticCloudPipeline>& frontEnd);
    void connectSensorInputs(const std::string& name, const std::shared_ptr<StaticCloudPipeline>& frontEnd);
    void connectReplayEvents();
    void abandonBuild();
    void onComplete();
    void onSensorConnectionChange(const std::string& host, bool connected);
    void onSensorMaskingChange(const std::string& name, bool masked);
    void onWeatherAlert(const std::string& name, bool compromised);

    void setupTrackableOutput(const std::string& name, const std::shared_ptr<FlatbufTCPPublisher>& publisherA,
                              const std::shared_ptr<FlatbufTCPPublisher>& publisherB, const std::string& csvFile,
                              bool outputTrackablePoints, bool ptzEnabled);
    void connectTrackablePublishers(const std::shared_ptr<Rules>& rules,
                                    const std::shared_ptr<ManagedEventZoneProcessor>& zones);
    void connectCsvOutput(const std::shared_ptr<Rules>& rules, const std::string& csvFile, bool outputTrackablePoints);
    void stopDisconnectContainers();
    void releaseProcessing();
    bool controlPlayer(void (RawDataPipeline::*control)());
    std::unique_ptr<LidarInfo> getSensorInfo(const std::string& host);
    void saveXML();

    // Zones: the occupancy re-announcement, also the rules' zone slot; runs under the caller's lock.
    void slotOccupiedZone(const ZoneId& id);

    // SNMP health.
    void setupSNMPListener();
    void setupSNMPListener(const std::string& name, const std::string& host, bool oneShot);
    void parseSNMPResponse(const std::string& name, const std::string& host,
                           const std::shared_ptr<std::map<std::string, std::string>>& answer);
    void publishSensorState(const std::string& host, const std::string& frameId);

    std::unique_ptr<Members> m_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
