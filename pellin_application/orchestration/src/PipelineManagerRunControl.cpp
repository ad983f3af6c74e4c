// Run control: start, stop, pause, resume, step, seek, replay and the resets. Seeking and replaying
// rebuild the system in replay mode instead of moving the running player.
//
// Threading: every operation holds the manager's recursive mutex and they call each other under it.
// `stop` clears the SNMP hosts before it takes the mutex and shuts the poller down on every way
// out. While an operation joins the input's threads under the mutex, handlers on those threads
// give up instead of waiting for it.
// Failure mode: a caught failure becomes the last error and a false result; `start`, `stop` and
// `resetTrackable` also log it.

#include <exception>
#include <stdexcept>

#include <pellin/front_end/MultiCloudPipeline.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/fusion_publishing/PublishersSetup.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <pellin/rules_events/CounterLineManager.h>
#include <pellin/rules_events/EventZoneViolationsLogger.h>
#include <pellin/rules_events/Rules.h>
#include <pellin/settings_conversion/SimplifiedSettings.h>
#include <pellin_application/orchestration/Serialize_Flatbuf.h>
#include <pellin_application/orchestration/TrackableCSVWriter.h>
#include <snmp/SNMPManager.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include "PipelineManagerMembers.h"
#include "PipelineManagerTexts.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
constexpr std::int64_t NANOSECONDS_PER_SECOND = 1000000000;

struct ReplayParameters {
    std::string path;
    float startTime = 0.0f;
    float factor = 1.0f;
    bool startPaused = false;
    bool loop = false;
};

ReplayParameters replayParametersOf(const RawDataPipeline& input) {
    ReplayParameters p;
    input.getReplayParams(p.path, p.startTime, p.factor, p.startPaused, p.loop);
    return p;
}

/// Marks a seek's rebuild for the scope, so that it keeps the playback's seek origin.
class SeekScope {
public:
    explicit SeekScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~SeekScope() { flag_ = false; }
    SeekScope(const SeekScope&) = delete;
    SeekScope& operator=(const SeekScope&) = delete;

private:
    bool& flag_;
};

/// Shuts the process-wide SNMP poller down at the end of a stop, also when a step of the stop
/// failed: its answers hold the manager, so none may reach a stopped or destroyed one.
class PollerShutdown {
public:
    PollerShutdown() = default;
    ~PollerShutdown() { SNMPManager::shutdown(); }
    PollerShutdown(const PollerShutdown&) = delete;
    PollerShutdown& operator=(const PollerShutdown&) = delete;
};

}  // namespace

bool PipelineManager::start(bool startInput) {
    getLogger().infoStream() << "Starting pipeline manager...";
    const Lock lock(m_->mutex_);
    if (startInput) {
        try {
            if (!m_->rawDataPipeline_) {
                throw std::runtime_error(texts::START_UNINITIALIZED);
            }
            m_->rawDataPipeline_->start();
        } catch (const std::runtime_error& e) {
            m_->lastError_ = e.what();
            getLogger().errorStream() << e.what();
            return false;
        }
    }
    m_->running_ = true;
    // Waits for the cameras' activations (about 10 s for one that never answers); none started
    // still starts the pipeline.
    if (getPTZEnabled() && m_->ptzProcessor_->startCameras() == 0) {
        getLogger().warnStream() << "Cannot start PTZ Cameras...";
    }
    return true;
}

bool PipelineManager::stop(bool stopInput) {
    getLogger().debugStream() << "Stopping pipeline manager...";
    if (SNMPManager* poller = SNMPManager::instancePtr()) {
        poller->deleteAllHosts();
    }
    const Lock lock(m_->mutex_);
    const PollerShutdown pollerShutdown;
    try {
        m_->running_ = false;
        getLogger().debugStream() << "Disconnecting connections...";
        m_->connections_.disconnectAll();
        getLogger().debugStream() << "Connections disconnected";
        if (m_->rawDataPipeline_ && stopInput) {
            getLogger().debugStream() << "Stopping pipeline manager...";
            {
                const JoiningInput joining(*m_);
                m_->rawDataPipeline_->stop();
            }
            getLogger().debugStream() << "Successfully stopped raw data pipeline module";
        }
        stopDisconnectContainers();
        releaseProcessing();
        closePtzProcessor();
        getLogger().debugStream() << "Pipeline manager stopped";
        return true;
    } catch (const std::exception& e) {
        m_->lastError_ = e.what();
        getLogger().errorStream() << e.what();
    } catch (...) {
        m_->lastError_ = texts::UNKNOWN_STOP_ERROR;
        getLogger().errorStream() << texts::UNKNOWN_STOP_ERROR;
    }
    return false;
}

void PipelineManager::releaseProcessing() {
    const Logger& log = getLogger();
    log.debugStream() << "Resetting CSV writer...";
    m_->csvWriter_.reset();
    {
        const JoiningInput joining(*m_);  // the chains' loops are joined as they go
        log.debugStream() << "Resetting trackable pipeline...";
        m_->trackablePipeline_.reset();
    }
    log.debugStream() << "Resetting event zone processor...";
    m_->eventZoneProcessor_.reset();
    log.debugStream() << "Resetting zone rules...";
    m_->rules_.reset();
    log.debugStream() << "Resetting CounterLineManager...";
    m_->counterLineManager_.reset();
    log.debugStream() << "Resetting trackable flatbuf serializer...";
    m_->trackableSerializer_.reset();
    m_->cameraTrackableSerializer_.reset();
    {
        const JoiningInput joining(*m_);
        log.debugStream() << "Resetting multi cloud pipeline...";
        m_->multiCloudPipeline_.reset();
    }
    log.debugStream() << "Resetting simplified settings...";
    m_->simplifiedSettings_.reset();
    log.debugStream() << "Resetting event zone violations logger...";
    m_->eventZoneViolationsLogger_.reset();
}

bool PipelineManager::pause() { return controlPlayer(&RawDataPipeline::pause); }

bool PipelineManager::resume() { return controlPlayer(&RawDataPipeline::resume); }

bool PipelineManager::controlPlayer(void (RawDataPipeline::*control)()) {
    const Lock lock(m_->mutex_);
    if (m_->mode_ != RawDataPipeline::REPLAY || !m_->rawDataPipeline_) {
        return false;  // live mode has no player: the last error stays as it was
    }
    try {
        ((*m_->rawDataPipeline_).*control)();
        return true;
    } catch (const std::exception& e) {
        m_->lastError_ = e.what();
        return false;
    }
}

bool PipelineManager::step(std::chrono::milliseconds duration) {
    const Lock lock(m_->mutex_);
    try {
        if (m_->mode_ != RawDataPipeline::REPLAY || !m_->rawDataPipeline_) {
            throw std::runtime_error(texts::STEP_NOT_PLAYBACK);
        }
        if (!m_->rawDataPipeline_->isPaused()) {
            throw std::runtime_error(texts::STEP_WHILE_PLAYING);
        }
        m_->rawDataPipeline_->step(duration);
        return true;
    } catch (const std::exception& e) {
        m_->lastError_ = e.what();
        return false;
    }
}

bool PipelineManager::seek(std::chrono::nanoseconds position) {
    const Lock lock(m_->mutex_);
    try {
        if (m_->mode_ != RawDataPipeline::REPLAY || !m_->rawDataPipeline_) {
            throw std::runtime_error(texts::SEEK_NOT_PLAYBACK);
        }
        const ReplayParameters replay = replayParametersOf(*m_->rawDataPipeline_);
        if (m_->seekOrigin_ < 0.0f) {
            m_->seekOrigin_ = replay.startTime;
        }
        stop(true);
        m_->seekEnabled_ = false;
        m_->mode_ = RawDataPipeline::LIVE;
        const std::string settingsFile = m_->currentSettingsFilePath_;
        const std::int64_t seconds = position.count() / NANOSECONDS_PER_SECOND;
        const float startTime = static_cast<float>(seconds) + m_->seekOrigin_;
        {
            const SeekScope seeking(m_->seekInProgress_);
            if (!initialize(RawDataPipeline::REPLAY, settingsFile, replay.path, "", startTime, replay.factor,
                            replay.startPaused, replay.loop, 0, "", false, false, true)) {
                return false;
            }
        }
        m_->rawDataPipeline_->start();
        m_->running_ = true;
        getLogger().traceStream() << "Seek position (sec):" << seconds;
        return true;
    } catch (const std::exception& e) {
        m_->lastError_ = e.what();
        return false;
    }
}

bool PipelineManager::replay() {
    const Lock lock(m_->mutex_);
    if (m_->mode_ != RawDataPipeline::REPLAY || !m_->rawDataPipeline_) {
        return false;
    }
    try {
        const ReplayParameters replay = replayParametersOf(*m_->rawDataPipeline_);
        // The playback's own start: a seek or a speed change has moved the parameters' start time
        // to where it went on from, but the seek origin stays where the playback was built to start.
        const float startTime = m_->seekOrigin_ >= 0.0f ? m_->seekOrigin_ : replay.startTime;
        stop(true);
        m_->seekEnabled_ = false;
        m_->mode_ = RawDataPipeline::LIVE;
        const std::string settingsFile = m_->currentSettingsFilePath_;
        // Built with the parameters, not given them afterwards: the player takes its start time and
        // loop flag when it is made, so parameters set on a built pipeline would only be stored.
        if (!initialize(RawDataPipeline::REPLAY, settingsFile, replay.path, "", startTime, replay.factor, false,
                        replay.loop, 0, "", false, false, true)) {
            return false;
        }
        if (!m_->rawDataPipeline_) {
            throw std::runtime_error(texts::RAW_DATA_UNINITIALIZED);
        }
        m_->rawDataPipeline_->start();
        m_->running_ = true;
        return true;
    } catch (const std::exception& e) {
        m_->lastError_ = e.what();
        return false;
    }
}

void PipelineManager::reset(bool resetPublishers) {
    const Lock lock(m_->mutex_);
    stop(true);
    if (resetPublishers) {
        m_->publishersSetup_.reset();
    }
    m_->seekEnabled_ = false;
    m_->mode_ = RawDataPipeline::LIVE;
}

bool PipelineManager::resetTrackable(bool rebuild) {
    const Lock lock(m_->mutex_);
    if (!rebuild) {
        m_->resetTrackerSignal_(false);
        return true;
    }
    try {
        if (!m_->rawDataPipeline_) {
            throw std::runtime_error(texts::RAW_DATA_UNINITIALIZED);
        }
        RawDataPipeline& input = *m_->rawDataPipeline_;
        ReplayParameters replay;
        std::string recordPath;
        int compressionLevel = 0;
        if (m_->mode_ == RawDataPipeline::REPLAY) {
            replay = replayParametersOf(input);
        } else {
            input.getRecordingParams(recordPath, compressionLevel);
        }
        return initialize(m_->mode_, replay.path, recordPath, replay.startTime, replay.factor, replay.startPaused,
                          replay.loop, compressionLevel, "", false, input.getRecordManually(), false);
    } catch (const std::exception& e) {
        m_->lastError_ = e.what();
        getLogger().errorStream() << e.what();
        return false;
    }
}

bool PipelineManager::isRunning() {
    const Lock lock(m_->mutex_);
    return m_->running_;
}

bool PipelineManager::isPaused() {
    const Lock lock(m_->mutex_);
    return m_->rawDataPipeline_ && m_->rawDataPipeline_->isPaused();
}

std::string PipelineManager::getLastError() {
    const Lock lock(m_->mutex_);
    return m_->lastError_;
}

void PipelineManager::setLastError(const std::string& error) {
    const Lock lock(m_->mutex_);
    m_->lastError_ = error;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
