#pragma once

// The pipeline manager's state, seen only by its own sources. Members are declared in the order
// they are destroyed in reverse: the input side goes last, after everything that it feeds.
//
// Threading: `mutex_` guards every member except `seekEnabled_` (atomic), the signals (their own
// mutexes) and the SNMP cache (it guards itself). Modules that the wiring's callbacks reach are
// held by shared pointers and the callbacks hold shares too, so a rebuild or stop that drops an
// owner never frees a module a running source is still inside.

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pellin/front_end/CartTransformer.h>
#include <pellin/front_end/FrontEndClouds.h>
#include <pellin/front_end/RawDataPipeline.h>
#include <pellin_application/flatbuf/Messages.h>
#include <pellin_types/TrackableValues.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <ytl/Async.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace snmp {
class SNMPCache;
}
namespace modules {
template <class T>
class Serialize_Flatbuf;
}
}  // namespace varnello
namespace ptz_camera {
class Processor;
}  // namespace ptz_camera

namespace varnello {
namespace pellin {
class Rules;
class SimplifiedSettings;
class EventZoneViolationsLogger;

namespace modules {
template <class Point>
class PublishersSetup;
class TrackableCSVWriter;
class CounterLineManager;
class MaskingDetector;

/// The cloud the flatbuffers branch queues per LiDAR: the included points without NaN, with their
/// classification, sensor-frame, polar and intensity columns.
using BranchCloud = ClassifiedCloud;
using CloudSerializer = varnello::modules::Serialize_Flatbuf<flatbuf::CloudXYZI<frames::World>>;
using TrackableSerializer = varnello::modules::Serialize_Flatbuf<TrackableValuesMap>;
using CameraTrackableSerializer = varnello::modules::Serialize_Flatbuf<CameraTrackableValuesMap>;
using ManagedPublishersSetup = PublishersSetup<ManagedPoint>;

struct PipelineManager::Members {
    explicit Members(std::shared_ptr<SettingsManager> settings);
    ~Members();
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;

    std::shared_ptr<SettingsManager> settings_;
    std::shared_ptr<TransformManager> transformManager_;
    std::unique_ptr<RawDataPipeline> rawDataPipeline_;
    std::shared_ptr<ManagedTrackablePipeline> trackablePipeline_;
    std::shared_ptr<ManagedMultiCloudPipeline> multiCloudPipeline_;
    std::shared_ptr<ManagedPublishersSetup> publishersSetup_;
    std::shared_ptr<TrackableCSVWriter> csvWriter_;
    std::shared_ptr<ManagedEventZoneProcessor> eventZoneProcessor_;
    std::unique_ptr<EventZoneViolationHandler> eventZoneViolationHandler_;  // never created
    std::shared_ptr<TrackableSerializer> trackableSerializer_;
    std::shared_ptr<CameraTrackableSerializer> cameraTrackableSerializer_;
    std::shared_ptr<CounterLineManager> counterLineManager_;

    PipelineMode mode_ = RawDataPipeline::LIVE;
    std::string currentSettingsFilePath_;
    bool initialized_ = false;
    bool running_ = false;
    std::string lastError_;
    std::atomic<bool> seekEnabled_{false};

    // The signals offered to the server layer.
    ytl::Signal<> completeSignal_;
    ytl::Signal<> startLoggingSignal_;
    ytl::Signal<> stopLoggingSignal_;
    ytl::Signal<bool> resetTrackerSignal_;
    ytl::Signal<SNMPRecord> snmpSensorHealthSignal_;
    ytl::Signal<const protobuf::SensorStateList&> sensorHealthSignal_;
    ytl::Signal<const std::string&> sensorSpunUpSignal_;
    ytl::Signal<const std::string&, bool> sensorConnectionChangeSignal_;
    ytl::Signal<const std::string&, const std::string&> sensorAuthenticationFailedSignal_;
    ytl::Signal<> outOfDiskSpaceSignal_;
    ytl::Signal<const CameraStateReport&> cameraStateSignal_;
    ytl::Signal<> cameraConfigUpdateSignal_;

    std::map<std::string, std::shared_ptr<StaticCloudPipeline>> staticCloudPipelines_;
    std::map<std::string, std::shared_ptr<CartTransformer<frames::World>>> lidarToWorldTransformers_;
    std::map<std::string, std::shared_ptr<CloudSerializer>> cloudSerializers_;
    std::map<std::string, std::shared_ptr<ytl::Async<BranchCloud>>> cloudQueues_;

    std::recursive_mutex mutex_;
    std::shared_ptr<snmp::SNMPCache> snmpCache_;
    std::unique_ptr<SimplifiedSettings> simplifiedSettings_;
    std::shared_ptr<ptz_camera::Processor> ptzProcessor_;  // live mode only
    // Set when the processor above is about to be destroyed: its save callback then gives up.
    std::shared_ptr<std::atomic<bool>> ptzClosing_;
    // Ready once that processor has been destroyed, on whichever thread dropped it last.
    std::future<void> ptzGone_;
    std::shared_ptr<Rules> rules_;
    std::shared_ptr<EventZoneViolationsLogger> eventZoneViolationsLogger_;
    std::shared_ptr<MaskingDetector> maskingDetector_;

    // The wiring's connections: disconnected at the next build and by stop. Declared after every
    // module their slots use.
    ytl::ScopedConnections connections_;
    // The relays of the input side (sensor health, spun up, out of disk): they live as long as the
    // raw data pipeline that raises them, so a rebuild without a new input keeps them.
    ytl::ScopedConnections inputConnections_;

    // The wiring's notes for the per-LiDAR step.
    std::uint64_t numLidars_ = 0;
    bool multiCloudEnabled_ = false;
    bool ptzEnabled_ = false;

    // The start time that seeks count from: that of the current playback, kept across its seeks.
    float seekOrigin_ = -1.0f;
    bool seekInProgress_ = false;  // a seek's rebuild keeps the origin

    // Above zero while the manager, holding the mutex, joins threads that may be waiting for it
    // (the input's, a LiDAR front end's): handlers on those threads then give up instead.
    std::atomic<int> joining_{0};

    /// The mutex for a handler on a module's thread: waits for it unless the manager is joining
    /// that thread; the lock does not own the mutex when the handler must give up.
    std::unique_lock<std::recursive_mutex> lockFromModuleThread();
};

/// Marks the manager as joining module threads for the scope.
class JoiningInput {
public:
    explicit JoiningInput(PipelineManager::Members& members) : members_(members) { ++members_.joining_; }
    ~JoiningInput() { --members_.joining_; }
    JoiningInput(const JoiningInput&) = delete;
    JoiningInput& operator=(const JoiningInput&) = delete;

private:
    PipelineManager::Members& members_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
