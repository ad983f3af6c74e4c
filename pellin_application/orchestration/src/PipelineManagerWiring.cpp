// The pipeline manager's build: `initialize` turns the settings into the running topology, module
// by module in a fixed order, and records each connection so that the next build can undo it.
//
// Threading: the build holds the manager's mutex throughout. The relays connected here run on the
// threads of the modules that raise the events, without the mutex; the connection and masking
// handlers take it, but give up when the manager is joining the input's threads under it.
// Failure mode: a std::runtime_error anywhere in the build is logged, kept as the last error and
// answered with false; the half-built chain is then disconnected and stopped.

#include <exception>
#include <filesystem>
#include <stdexcept>

#include <clock/Clock.h>
#include <core/TransformManager.h>
#include <pellin/front_end/MultiCloudPipeline.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/fusion_publishing/PublishersSetup.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <pellin/rules_events/CounterLineCrossing.h>
#include <pellin/rules_events/CounterLineManager.h>
#include <pellin/rules_events/EventZoneViolationsLogger.h>
#include <pellin/rules_events/FileLoggers.h>
#include <pellin/rules_events/MaskingDetector.h>
#include <pellin/rules_events/Rules.h>
#include <pellin/settings_conversion/SettingsConverter.h>
#include <pellin/settings_conversion/SimplifiedSettings.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <pellin_application/orchestration/PipelineWiringSettings.h>
#include <pellin_application/orchestration/Serialize_Flatbuf.h>
#include <pellin_application/orchestration/TrackableCSVWriter.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>
#include <snmp/SNMPCache.h>
#include <snmp/SNMPManager.h>
#include <thread_pool/ThreadPoolAdaptor.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include "PipelineManagerMembers.h"
#include "PipelineManagerTexts.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as existing here and is left for the load to reject. The error-code overload makes a missing
// path answer false instead of throwing.
bool entryExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

// Loads the settings file and then hands over to the overload below, which does the build. A
// missing or unloadable file returns false before that build begins, so the connections, the
// chains and `initialized_` stay as they were.
bool PipelineManager::initialize(PipelineMode mode, const std::string& settingsFile, const std::string& replayPath,
                                 const std::string& recordPath, float startTime, float replayFactor, bool startPaused,
                                 bool loopPlayback, int compressionLevel, const std::string& csvFile,
                                 bool outputTrackablePoints, bool recordManually, bool rebuildInput) {
    try {
        if (!entryExists(settingsFile)) {
            throw std::runtime_error(texts::NO_SETTINGS_FILE);
        }
        upgradeXML(settingsFile);
        if (!m_->settings_->loadXML(settingsFile)) {
            throw std::runtime_error(texts::UNABLE_TO_LOAD + settingsFile);
        }
        const Lock lock(m_->mutex_);
        // Stored before the build because the counter line manager, the rules and the masking
        // detector are all constructed with this path.
        m_->currentSettingsFilePath_ = settingsFile;
    } catch (const std::runtime_error& e) {
        getLogger().errorStream() << e.what();
        const Lock lock(m_->mutex_);
        m_->lastError_ = e.what();
        return false;
    }
    return initialize(mode, replayPath, recordPath, startTime, replayFactor, startPaused, loopPlayback,
                      compressionLevel, csvFile, outputTrackablePoints, recordManually, rebuildInput);
}

// Builds from whatever `settings_` already holds and reads no settings file, so it also serves a
// rebuild after settings were changed in memory. With `rebuildInput` false the running input is
// kept and only the processing behind it is replaced.
bool PipelineManager::initialize(PipelineMode mode, const std::string& replayPath, const std::string& recordPath,
                                 float startTime, float replayFactor, bool startPaused, bool loopPlayback,
                                 int compressionLevel, const std::string& csvFile, bool outputTrackablePoints,
                                 bool recordManually, bool rebuildInput) {
    // The mutex is recursive, so member functions that lock it again can be called on this thread
    // while the build is under way.
    const Lock lock(m_->mutex_);
    try {
        m_->transformManager_->loadTransforms(*m_->settings_);
        // Keeping the input requires one from an earlier build. In that case `m_->mode_` keeps its
        // earlier value, while the `mode` argument still decides below whether the live relays are
        // connected.
        if (rebuildInput) {
            buildInputSide(mode, replayPath, recordPath, startTime, replayFactor, startPaused, loopPlayback,
                           compressionLevel, recordManually);
        } else if (!m_->rawDataPipeline_) {
            throw std::runtime_error(texts::RAW_DATA_UNINITIALIZED);
        }
        // `buildProcessing` empties `connections_` before it fills it again. The live relays and
        // replay events store their connections there too, so they must be connected after this
        // call or they would be cut at once.
        buildProcessing(mode, rebuildInput, recordManually);
        stopDisconnectContainers();
        if (mode == RawDataPipeline::LIVE) {
            connectLiveRelays(rebuildInput);
        }
        // A false from `wireLidars` tears the build down just as an exception does, but nothing is
        // written to `lastError_` at this point.
        if (!wireLidars(mode, csvFile, outputTrackablePoints)) {
            abandonBuild();
            return false;
        }
        connectReplayEvents();
        // The chains run their own loops (merging, regulators, the combined cloud) from here on.
        if (m_->multiCloudEnabled_) {
            m_->multiCloudPipeline_->start();
        }
        // Started last, when the relays and the LiDAR wiring are in place, so the first results
        // already find their receivers.
        m_->trackablePipeline_->start();
    } catch (const std::runtime_error& e) {
        // The build's lock is still held in this handler, so `lastError_` needs no second one,
        // unlike in the overload that reads the file.
        getLogger().errorStream() << e.what();
        m_->lastError_ = e.what();
        abandonBuild();
        return false;
    }
    // Set only after the chains have started. The zone operations test this flag and refuse to
    // change anything until then.
    m_->initialized_ = true;
    return true;
}

void PipelineManager::buildInputSide(PipelineMode mode, const std::string& replayPath, const std::string& recordPath,
                                     float startTime, float replayFactor, bool startPaused, bool loopPlayback,
                                     int compressionLevel, bool recordManually) {
    m_->mode_ = mode;
    // While a seek is in progress the origin is left alone: a playback first built at 30 and
    // rebuilt at 75 for a seek still counts from 30. Outside a seek, a live build stores -1.
    if (!m_->seekInProgress_) {
        // A new playback counts its seeks from the start it is built with: a speed change later
        // moves the replay parameters' start time to the current position, not the origin.
        m_->seekOrigin_ = mode == RawDataPipeline::REPLAY ? startTime : -1.0f;
    }
    // The new input is constructed before the old one is touched, so an exception from its
    // constructor leaves the old input and its connections in place.
    auto fresh = std::make_unique<RawDataPipeline>(mode, m_->settings_);
    // Cut before the old input is destroyed, so that its last events during shutdown no longer
    // reach this manager's signals.
    m_->inputConnections_.disconnectAll();
    {
        // The old input joins its threads as it goes; handlers blocked on the mutex give up.
        const JoiningInput joining(*m_);
        m_->rawDataPipeline_ = std::move(fresh);
    }
    RawDataPipeline& input = *m_->rawDataPipeline_;
    input.setLogger(getLogger().getSubLogger("RawDataPipeline"));
    if (mode == RawDataPipeline::REPLAY) {
        input.setReplayParams(replayPath, startTime, replayFactor, startPaused, loopPlayback);
    } else {
        input.setRecordingParams(recordPath, compressionLevel);
        input.setRecordManually(recordManually);
        if (recordManually) {
            getLogger().infoStream() << "Manual recording will be available when data is first received from sensors\n";
        }
    }
    // The input is a new object after each rebuild, so the manager's own seek flag has to be
    // applied to it again.
    if (m_->seekEnabled_) {
        input.enableSeek();
    }
    // The path goes through a wide string before it becomes UTF-8, so characters outside the
    // platform's narrow encoding are not lost on the way.
    input.setDefaultRecordingPath(
        toUtf8((std::filesystem::path(pellinServerRootPathLog()) / pellin_constants::DATASETS_FOLDER).wstring()));
    input.configureModules();
    if (mode == RawDataPipeline::LIVE) {
        m_->inputConnections_ += input.connectSensorHealthUpdate(
            [this](const protobuf::SensorStateList& list) { m_->sensorHealthSignal_(list); });
    }
    input.setMinimumRecordingDiskSpace(1000000000);
}

// Rebuilds what lies behind the input, in order of dependency: counter lines and event zones come
// before the rules that listen to them, and the rules need the input's recorder. Sections missing
// from the settings skip the loading step only; the objects are still created, because later steps
// use them without a null test.
void PipelineManager::buildProcessing(PipelineMode mode, bool rebuildInput, bool recordManually) {
    SettingsManager& settings = *m_->settings_;
    const PipelineWiringSettings wiring = readPipelineWiringSettings(settings, getLogger());
    ThreadPoolAdaptor::configure({wiring.threadPoolBypass, wiring.threadPoolCpuThreads});

    if (rebuildInput) {
        buildPtzProcessor(mode);
    }
    // The result is cached once and then decides the PTZ inputs, the choice of serializer and the
    // live PTZ relays, so these steps agree within one build.
    setPTZEnabled();
    m_->ptzEnabled_ = getPTZEnabled();

    // Drops the connections of the previous build before its modules are replaced. The slots own
    // shared pointers to the old rules and loggers, which could otherwise outlive the rebuild and
    // go on receiving events.
    m_->connections_.disconnectAll();

    // The publishers survive a rebuild: the same object is kept and only reads its settings again.
    if (!m_->publishersSetup_) {
        m_->publishersSetup_ = std::make_shared<ManagedPublishersSetup>(settings);  // loads the settings
    } else {
        m_->publishersSetup_->loadSettings(settings);
    }

    // Stays null unless the settings ask for a classifier scheduler, and is passed on to the
    // trackable pipeline in that state.
    std::shared_ptr<ManagedTrackablePipeline::Scheduler> scheduler;
    if (wiring.makeClassifierScheduler) {
        if (wiring.deprecatedClassifierSection) {
            getLogger().warnStream() << "Classifier section in settings file is deprecated and may stop working in "
                                        "the future; please replace it with 'TrackableClassifier'";
        }
        scheduler = std::make_shared<ManagedTrackablePipeline::Scheduler>();
    }

    // Resetting first destroys the old object before the new constructor runs. With the assignment
    // alone, the new one would be built while the old one still existed.
    m_->simplifiedSettings_.reset();
    m_->simplifiedSettings_ = std::make_unique<SimplifiedSettings>(getSimplifiedSettingsPath());

    m_->counterLineManager_.reset();
    m_->counterLineManager_ = std::make_shared<CounterLineManager>(settings, m_->currentSettingsFilePath_);
    if (wiring.hasCounterLines) {
        m_->counterLineManager_->loadSettings();
    }

    auto zones = std::make_shared<ManagedEventZoneProcessor>();
    m_->eventZoneProcessor_ = zones;
    if (wiring.hasEventZones) {
        zones->load(settings);
        // The settings object is shared and has a current position. It is put back to the root so
        // that the next reader does not start from wherever loading the zones left it.
        settings.pathResetToRoot();
    }
    m_->eventZoneViolationsLogger_ = std::make_shared<EventZoneViolationsLogger>();
    // The processor is the source here: its own slots hold it weakly, so no cycle keeps it alive.
    const std::weak_ptr<ManagedEventZoneProcessor> weakZones = zones;
    m_->connections_ += zones->connectViolations(
        [logger = m_->eventZoneViolationsLogger_, weakZones](const EventZoneViolation& violation) {
            if (const auto source = weakZones.lock()) {
                logger->slotEventZoneViolations<ManagedPoint>(violation, *source);
            }
        });

    // Rebuilt each time because the rules are given the recorder of the current input, which is a
    // different one after the input was replaced.
    m_->rules_.reset();
    m_->rules_ =
        std::make_shared<Rules>(settings, m_->currentSettingsFilePath_, m_->rawDataPipeline_->getRawDataRecorder());
    // Connected before the rules load their settings, so a signal raised during loading already
    // finds its slots.
    connectRules();
    if (m_->ptzEnabled_) {
        connectPtzInputs();
    }

    if (wiring.hasRules) {
        m_->rules_->loadSettings();
        // Whether events are recorded is known only after the rules have loaded, so the conflict
        // is tested here. With both kinds of recording on, the exception makes `initialize`
        // abandon the build and return false.
        if (recordManually && m_->rules_->getRecordEnabled()) {
            throw std::runtime_error(texts::MANUAL_AND_EVENT_RECORDING);
        }
    }
    m_->rules_->setEnabled(true);
    // Connected only after `loadSettings`, unlike the relays in `connectRules`. From here on, a
    // zone signal from the rules makes `slotOccupiedZone` report zones that are already occupied.
    m_->connections_ += m_->rules_->connectZone([this](boost::uuids::uuid id) { slotOccupiedZone(id); });
    if (wiring.hasEventZoneViolationHandlers) {
        getLogger().infoStream() << "EventZoneViolationHandlers are added into Rules";
        m_->rules_->loadSettingsfromEventHandler();
    }

    buildChains(rebuildInput, scheduler);
    buildTrackableSerializer();
    // Only decides whether `initialize` starts the multi-cloud chain; the chain itself has been
    // built either way.
    m_->multiCloudEnabled_ = wiring.multiCloudEnabled;
}

// Slots placed on other modules hold the rules by shared pointer, which keeps them alive while
// connected. The slot on the rules' own signal holds them weakly, since a shared pointer stored
// there would make the rules own themselves and never be freed.
void PipelineManager::connectRules() {
    const std::shared_ptr<Rules> rules = m_->rules_;
    const std::weak_ptr<Rules> weakRules = rules;
    m_->connections_ += m_->eventZoneProcessor_->connectViolations(
        [rules](const EventZoneViolation& violation) { rules->slotEventZoneViolations(violation); });
    m_->connections_ += rules->connectObjectStitchingGlobalParamChange([weakRules](ObjectStitchingGlobalParam p) {
        if (const auto self = weakRules.lock()) {
            self->slotObjectStitchingParamChange(p);
        }
    });
    CounterLineManager& lines = *m_->counterLineManager_;
    m_->connections_ += lines.connectCounterLineCrossing(
        [rules](const CounterLineCrossing& crossing) { rules->slotCounterLineCrossings(crossing); });
    m_->connections_ +=
        lines.connectCounterLineRemoved([rules](const std::string& name) { rules->slotCounterLineRemoved(name); });
    m_->connections_ +=
        lines.connectCounterLineIdUpdated([rules](const std::string& oldName, const std::string& newName) {
            rules->slotCounterLineIdUpdated(oldName, newName);
        });
}

void PipelineManager::buildChains(bool rebuildInput,
                                  const std::shared_ptr<ManagedTrackablePipeline::Scheduler>& scheduler) {
    {
        // The chains' loops may wait on the clock; they are joined as they go.
        const JoiningInput joining(*m_);
        // Both old chains go before either new one is created, so old and new loops do not run
        // side by side on the same input.
        m_->multiCloudPipeline_.reset();
        m_->trackablePipeline_.reset();
    }
    std::shared_ptr<Clock> clock = m_->rawDataPipeline_->getClock();
    // A kept input hands over the clock it already had, and only then is the block limit set to
    // zero. The clock of a fresh input is left as it is, and an input may also have no clock.
    if (!rebuildInput && clock) {
        clock->limitBlocks(Clock::Duration::zero());
    }
    SettingsManager& settings = *m_->settings_;
    // Both chains get the input's clock, so they share one notion of time with the data they
    // process.
    m_->multiCloudPipeline_ = std::make_shared<ManagedMultiCloudPipeline>(settings, getNumLidars(), clock);
    m_->trackablePipeline_ = std::make_shared<ManagedTrackablePipeline>(settings, scheduler, clock, nullptr);
    m_->trackablePipeline_->setLogger(getLogger().getSubLogger("TrackablePipeline"));
    m_->numLidars_ = getNumLidars();
}

void PipelineManager::buildTrackableSerializer() {
    // A generic lambda, because the two serializers are different types that need the same
    // connections to the configuration and monitor publishers. A publisher that does not exist is
    // passed over.
    const auto forwardTo = [this](auto& serializer) {
        for (const std::shared_ptr<FlatbufTCPPublisher>& publisher :
             {m_->publishersSetup_->getConfigurationClientPublisher(),
              m_->publishersSetup_->getMonitorClientPublisher()}) {
            if (!publisher) {
                continue;
            }
            m_->connections_ += serializer->connect([publisher](const void* data, std::uint64_t size) {
                // Tested for each message and not when connecting, so clients can come and go
                // without a rebuild. The captured shared pointer keeps the publisher alive as long
                // as the connection lasts.
                if (publisher->clientConnected()) {
                    publisher->slot(static_cast<const unsigned char*>(data), size);
                }
            });
        }
    };
    if (m_->ptzEnabled_) {
        m_->cameraTrackableSerializer_ = std::make_shared<CameraTrackableSerializer>();
        forwardTo(m_->cameraTrackableSerializer_);
    } else {
        m_->trackableSerializer_ = std::make_shared<TrackableSerializer>();
        forwardTo(m_->trackableSerializer_);
    }
}

void PipelineManager::connectLiveRelays(bool rebuildInput) {
    RawDataPipeline& input = *m_->rawDataPipeline_;
    if (rebuildInput) {
        SNMPManager::getInstance().init("PellinServer");
        // Input-side relays live with this input, so a rebuild that keeps the input keeps them.
        m_->inputConnections_ +=
            input.connectSensorSpunUp([this](const std::string& sensor) { m_->sensorSpunUpSignal_(sensor); });
        m_->inputConnections_ += input.connectOutOfDiskSpace([this] { m_->outOfDiskSpaceSignal_(); });
    }
    setupSNMPListener();
    // This and the relays below are kept in `connections_`, so they are made anew in each live
    // build, even when the input stays and only the processing was replaced.
    m_->connections_ += input.connectSensorConnectionChange(
        [this](const std::string& host, bool connected) { onSensorConnectionChange(host, connected); });
    m_->connections_ += input.connectSensorAuthenticationFailed(
        [this](const std::string& a, const std::string& b) { m_->sensorAuthenticationFailedSignal_(a, b); });
    m_->maskingDetector_ = std::make_shared<MaskingDetector>(*m_->settings_, m_->currentSettingsFilePath_);
    m_->connections_ += m_->maskingDetector_->connectSensorMaskingChange(
        [this](const std::string& name, bool masked) { onSensorMaskingChange(name, masked); });
    if (m_->ptzEnabled_) {
        connectPtzRelays();
    }
}

// Runs in live mode as well as in playback; `initialize` calls it without testing the mode.
void PipelineManager::connectReplayEvents() {
    RawDataPipeline& input = *m_->rawDataPipeline_;
    m_->connections_ += input.connectComplete([this] { onComplete(); });
    m_->connections_ += input.connectStartLogging([this] { m_->startLoggingSignal_(); });
    m_->connections_ += input.connectStopLogging([this] { m_->stopLoggingSignal_(); });
    // When playback wraps round, objects tracked at the end of the recording have no continuation
    // at its start, so a tracker reset is announced.
    m_->connections_ += input.connectLoop([this] { m_->resetTrackerSignal_(true); });
}

// Can be called at any stage of a failed build, which is why both chains are tested for null. The
// input and its own connections are left in place, so a later build may keep that input.
void PipelineManager::abandonBuild() {
    // Nothing of a half-built chain may go on running: cut it, stop what it started.
    m_->connections_.disconnectAll();
    stopDisconnectContainers();
    // Stopping the chains may wait for their threads while this thread holds the mutex, so
    // handlers blocked on it must be told to give up.
    const JoiningInput joining(*m_);
    if (m_->multiCloudPipeline_) {
        m_->multiCloudPipeline_->stop();
    }
    if (m_->trackablePipeline_) {
        m_->trackablePipeline_->stop();
    }
    m_->running_ = false;
    m_->initialized_ = false;
}

// ---- handlers on the modules' threads ----------------------------------------------------------

std::unique_lock<std::recursive_mutex> PipelineManager::Members::lockFromModuleThread() {
    // Polls once a millisecond instead of blocking, because a plain lock would hang both sides
    // when the manager holds the mutex and joins this very thread. The joining count is read only
    // after a failed attempt, so a free mutex is still taken. On giving up the returned lock owns
    // nothing, and callers must test `owns_lock()`.
    std::unique_lock<std::recursive_mutex> lock(mutex_, std::defer_lock);
    while (!lock.try_lock()) {
        if (joining_.load() > 0) {
            return lock;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lock;
}

// Updates the SNMP cache and publishes the sensor's state under the mutex, then raises the public
// signal after releasing it, so subscribers do not run with the manager locked. If the lock is
// given up, the signal is not raised either.
void PipelineManager::onSensorConnectionChange(const std::string& host, bool connected) {
    {
        const auto lock = m_->lockFromModuleThread();
        if (!lock.owns_lock()) {
            return;  // the input is being stopped
        }
        if (m_->snmpCache_) {
            m_->snmpCache_->setConnectionStatus(host, connected);
        }
        // A host the manager does not know yields null: no state is published for it, but the
        // connection signal still goes out.
        if (const std::unique_ptr<LidarInfo> info = getSensorInfo(host)) {
            publishSensorState(host, toUtf8(info->frameId, InvalidCharacters::Replace));
        }
    }
    m_->sensorConnectionChangeSignal_(host, connected);
}

// Finds the LiDAR by name, since the detector reports names while the cache and the published
// state are keyed by host. The whole run is under the mutex and no signal follows.
void PipelineManager::onSensorMaskingChange(const std::string& name, bool masked) {
    const auto lock = m_->lockFromModuleThread();
    if (!lock.owns_lock() || !m_->rawDataPipeline_) {
        return;
    }
    for (const LidarInfo& info : m_->rawDataPipeline_->getSensorInfos()) {
        // The stored name is converted with the same replacement of invalid characters as the
        // published texts, so a malformed name is compared in its repaired form and does not fail
        // the conversion.
        if (toUtf8(info.name, InvalidCharacters::Replace) != name) {
            continue;
        }
        // Read once, so the test and the log line see the same value even if another thread
        // changes it. Types 1 and 2 update the cache and publish; a type of 3 would only leave a
        // trace message.
        const std::int32_t type = info.sensorType.load();
        if (type == 1 || type == 2) {
            if (m_->snmpCache_) {
                m_->snmpCache_->setMaskingStatus(info.host, masked);
            }
            publishSensorState(info.host, toUtf8(info.frameId, InvalidCharacters::Replace));
        } else {
            getLogger().traceStream() << "Masking detection is not supported for sensor type: " << type;
        }
        // The first LiDAR with a matching name ends the search, whether its type is supported or
        // not.
        return;
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
