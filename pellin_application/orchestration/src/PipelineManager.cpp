// The pipeline manager's object: construction, destruction, the entry points with defaults, the
// completion handler and the connect functions of its signals.

#include <exception>
#include <stdexcept>

#include <core/TransformManager.h>
#include <pellin/front_end/MultiCloudPipeline.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/fusion_publishing/PublishersSetup.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <pellin/rules_events/CounterLineManager.h>
#include <pellin/rules_events/EventZoneViolationsLogger.h>
#include <pellin/rules_events/FileLoggers.h>
#include <pellin/rules_events/MaskingDetector.h>
#include <pellin/rules_events/Rules.h>
#include <pellin/settings_conversion/SimplifiedSettings.h>
#include <pellin_application/orchestration/Serialize_Flatbuf.h>
#include <pellin_application/orchestration/TrackableCSVWriter.h>
#include <settings_manager/SettingsManager.h>
#include <snmp/SNMPCache.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include "PipelineManagerMembers.h"
#include "PipelineManagerTexts.h"

namespace varnello {
namespace pellin {

void initializeEventZoneViolationsLogger(const std::string& path) {
    setupFileLogger("EventZoneViolation", path, LogLevel::info);
}

namespace modules {

PipelineManager::Members::Members(std::shared_ptr<SettingsManager> settings)
    : settings_(std::move(settings)), transformManager_(std::make_shared<TransformManager>()) {}

PipelineManager::Members::~Members() = default;

PipelineManager::PipelineManager(std::shared_ptr<SettingsManager> settings)
    : LoggedComponent("PipelineManager"), m_(std::make_unique<Members>(std::move(settings))) {}

PipelineManager::~PipelineManager() {
    {
        const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
        // stop reports its own failures as the last error; nothing may leave a destructor.
        try {
            stop(true);
        } catch (...) {
            getLogger().errorStream() << "Unknown error while stopping Pipeline manager";
        }
        m_->seekEnabled_ = false;
        m_->mode_ = RawDataPipeline::LIVE;
    }
    // The input goes first, joining its threads while nothing it feeds is gone yet (its relays touch
    // the signals); handlers on those threads give up on the mutex meanwhile. The other members then
    // go in reverse declaration order, the connections first.
    {
        const JoiningInput joining(*m_);
        m_->inputConnections_.disconnectAll();
        m_->rawDataPipeline_.reset();
    }
    m_.reset();
}

bool PipelineManager::initializeLiveModeWithDefaults(const std::string& settingsFile, bool rebuildInput) {
    return initialize(RawDataPipeline::LIVE, settingsFile, "", "", 0.0f, 1.0f, false, false, 0, "", false, false,
                      rebuildInput);
}

bool PipelineManager::initializePlaybackModeWithDefaults(const std::string& settingsFile, const std::string& replayPath,
                                                         bool enableSeek, bool rebuildInput) {
    m_->seekEnabled_.exchange(enableSeek);
    return initialize(RawDataPipeline::REPLAY, settingsFile, replayPath, "", 0.0f, 1.0f, false, false, 0, "", false,
                      false, rebuildInput);
}

void PipelineManager::onComplete() {
    {
        // On the player's thread: a stop that is joining this thread under the mutex ends the
        // playback itself, so the handler then gives up rather than wait for it.
        const auto lock = m_->lockFromModuleThread();
        if (!lock.owns_lock()) {
            return;
        }
        m_->running_ = false;
        stop(false);
    }
    // After the lock: a complete slot may call back into the manager.
    m_->completeSignal_();
}

// ---- connect functions ---------------------------------------------------------------------------

ytl::Connection PipelineManager::connectComplete(const std::function<void()>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->completeSignal_.connect(slot);
}

void PipelineManager::connectCompleteResetable(const std::function<void()>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    m_->connections_.add(m_->completeSignal_.connect(slot));
}

ytl::Connection PipelineManager::connectStartLogging(const std::function<void()>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->startLoggingSignal_.connect(slot);
}

ytl::Connection PipelineManager::connectStopLogging(const std::function<void()>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->stopLoggingSignal_.connect(slot);
}

ytl::Connection PipelineManager::connectResetTracker(const std::function<void(bool)>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->resetTrackerSignal_.connect(slot);
}

ytl::Connection PipelineManager::connectSNMPSensorHealthUpdate(const std::function<void(SNMPRecord)>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->snmpSensorHealthSignal_.connect(slot);
}

ytl::Connection
PipelineManager::connectSensorHealthUpdate(const std::function<void(const protobuf::SensorStateList&)>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->sensorHealthSignal_.connect(slot);
}

ytl::Connection PipelineManager::connectSensorSpunUp(const std::function<void(const std::string&)>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->sensorSpunUpSignal_.connect(slot);
}

ytl::Connection
PipelineManager::connectSensorConnectionChange(const std::function<void(const std::string&, bool)>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->sensorConnectionChangeSignal_.connect(slot);
}

ytl::Connection PipelineManager::connectSensorAuthenticationFailed(
    const std::function<void(const std::string&, const std::string&)>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->sensorAuthenticationFailedSignal_.connect(slot);
}

ytl::Connection PipelineManager::connectOutOfDiskSpace(const std::function<void()>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->outOfDiskSpaceSignal_.connect(slot);
}

ytl::Connection PipelineManager::connectCameraStateUpdate(const std::function<void(const CameraStateReport&)>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->cameraStateSignal_.connect(slot);
}

ytl::Connection PipelineManager::connectCameraConfigUpdate(const std::function<void()>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->cameraConfigUpdateSignal_.connect(slot);
}

ytl::Connection
PipelineManager::connectEventZoneViolations(const std::function<void(const EventZoneViolation&)>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    if (!m_->eventZoneProcessor_) {
        throw std::runtime_error(texts::UNINITIALIZED);
    }
    return m_->eventZoneProcessor_->connectViolations([slot](const EventZoneViolation& v) { slot(v); });
}

ytl::Connection
PipelineManager::connectStitchedTrackables(const std::function<void(const StitchedTrackableMap&)>& slot) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    // Before the first build there is no rule table to connect through: refuse rather than crash.
    if (!m_->rules_) {
        throw std::runtime_error(texts::UNINITIALIZED);
    }
    return m_->rules_->connectStitchedTrackables<ManagedPoint>(slot);
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
