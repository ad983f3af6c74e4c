/*
 * Feeds sensor packets, replayed from a recording or received live, into one SensorParser and
 * passes on the events of the player and the recorder. configureModules() builds the modules for
 * the chosen mode and wires them; start() needs that to have happened. Replayed packets go from
 * the player through the queues of packetSource_ to parseQueued(), while live ones go from the
 * sensor manager to the parser. parserMutex_ guards the parser pointer and the parsing of replayed
 * packets. connections_ holds the slots that capture this pipeline, so that they can be dropped
 * before the modules go.
 */
#include <pellin/front_end/RawDataPipeline.h>

#include <clock/Clock.h>
#include <clock/SimulationClock.h>
#include <data_recorder/RawDataPlayer.h>
#include <data_recorder/RawDataRecorder.h>
#include <pellin/front_end/LoopTiming.h>
#include <pellin/front_end/ThrottledErrorLog.h>
#include <sensor_manager/SensorManager.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace varnello::pellin::modules {

using varnello::modules::PacketSource;
using varnello::modules::SensorParser;

const float RawDataPipeline::DEFAULT_START_TIME = 0.0F;
const float RawDataPipeline::DEFAULT_REPLAY_FACTOR = 1.0F;
const bool RawDataPipeline::DEFAULT_START_PAUSED = false;
const bool RawDataPipeline::DEFAULT_LOOP_PLAYBACK = false;
const int RawDataPipeline::DEFAULT_COMPRESSION_LEVEL = 0;

/// The out-of-disk slot runs on the recorder's notifier thread and the recorder may outlive this
/// pipeline (the rules share it): the slot reaches the pipeline only through this relay, which the
/// pipeline detaches, under the relay's mutex, before it goes. A report running at that moment
/// finishes first.
struct RawDataPipeline::OutOfDiskRelay {
    std::mutex mutex;
    RawDataPipeline* pipeline = nullptr;  // guarded by mutex
    boost::signals2::connection connection;
};

namespace {

// Non-finite factors fail the range test too: a NaN would otherwise pass both comparisons.
void checkReplayFactor(double factor) {
    // A factor outside the range is refused with an exception, not clamped, so a replay does not
    // run at a speed nobody asked for.
    if (!std::isfinite(factor) || factor > data_recorder::RawDataPlayer::MAX_REPLAY_FACTOR ||
        factor < data_recorder::RawDataPlayer::MIN_REPLAY_FACTOR) {
        std::ostringstream text;
        text << "Invalid replay factor (must be greater than " << data_recorder::RawDataPlayer::MIN_REPLAY_FACTOR
             << " and less than " << data_recorder::RawDataPlayer::MAX_REPLAY_FACTOR << ")";
        throw std::runtime_error(text.str());
    }
}

// Whole seconds of a positive start time, or nothing when there is none or it cannot be counted in
// nanoseconds (infinite or too large), which the caller warns about.
std::optional<std::chrono::seconds> wholeStartSeconds(float startTime, bool& unusable) {
    unusable = false;
    // Zero, negative and NaN all count as no start time and bring no warning.
    if (!(startTime > 0.0F)) {
        return std::nullopt;
    }
    // The largest 64-bit nanosecond count divided by a thousand million is 9223372036 s; a larger
    // start time would overflow once converted to nanoseconds.
    constexpr double LARGEST = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
    if (!std::isfinite(startTime) || static_cast<double>(startTime) >= LARGEST) {
        unusable = true;
        return std::nullopt;
    }
    // The fraction is cut off: 12.7 s starts at 12 s, and 0.4 s at 0 s.
    return std::chrono::seconds(static_cast<std::int64_t>(startTime));
}

std::chrono::nanoseconds systemNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
}

}  // namespace

RawDataPipeline::RawDataPipeline(PipelineMode mode, std::shared_ptr<SettingsManager> settings)
    : mode_(mode), settings_(std::move(settings)), parseErrors_(std::make_unique<ThrottledErrorLog>()) {
    // Later reads name their sections from the root, whatever path the settings were left at.
    if (settings_) {
        settings_->pathResetToRoot();
    }
}

RawDataPipeline::~RawDataPipeline() {
    if (clock_) {
        // First of all, so that a thread blocked on the clock cannot hold up the joins below.
        clock_->limitBlocks(STOP_BLOCK_LIMIT);
    }
    dropOutOfDiskSubscription();
    // Before the player is joined: a replay that ends or loops during the join must not reach this
    // pipeline's subscribers, which may be going too. The shared recorder's slots go with it.
    connections_.disconnectAll();
    // Closed before the player is joined: a loop back waiting for the queues to drain goes on at once.
    packetSource_.close();
    // The producers go before the queues they push into, the queues before the parser they feed.
    player_.reset();
    packetSource_.disconnect();
    sensorManager_.reset();
}

// Builds the modules, then wires the packets, then the events. It may be called again: a replay
// gets a new player, clock and parser, while live mode keeps the modules it already has.
void RawDataPipeline::configureModules() {
    if (!settings_) {
        throw std::runtime_error("Raw data pipeline has no settings");
    }
    // Configured again: this pipeline's own wiring is made anew, never doubled.
    connections_.disconnectAll();
    if (mode_ == REPLAY) {
        configureReplay();
    } else {
        configureLive();
    }
    std::shared_ptr<SensorParser> parser;
    {
        // Only the pointer is copied under the mutex; the copy keeps the parser alive for the
        // wiring below.
        std::lock_guard<std::mutex> lock(parserMutex_);
        parser = sensorParser_;
    }
    // The parser's maps never change after construction: they are read without the parser mutex,
    // which a queue's worker may be waiting for while the old wiring is dropped.
    if (mode_ == REPLAY) {
        // Each replayed packet is handed to parseQueued() with its source's name and parser slot,
        // so locking and error handling are in one place.
        packetSource_.wireReplay(
            *parser, *player_, logger,
            [this](const std::string& name, const SensorParser::Slot& slot, const client::Packet& packet) {
                parseQueued(name, slot, packet);
            },
            false);
    } else if (!liveWired_) {
        PacketSource::wireLive(*parser, *sensorManager_);
    }
    // The sensor manager keeps what it was given: a second configuration must not feed every packet
    // into the parser twice.
    liveWired_ = mode_ == LIVE;
    if (player_) {
        // The player's events are passed on through this pipeline's own signals. Subscribers
        // connect to those, so their connections outlast a change of player.
        connections_.push_back(player_->connectComplete([this] { completeSignal_(); }));
        connections_.push_back(player_->connectLoop([this] {
            // Drained before loopSignal_, so that subscribers hear of the new pass only after the
            // old one is parsed or the limit has run out.
            drainQueues("Loop back: the replayed packets of the ending pass were not all parsed within ",
                        "the rest may be stamped into the new pass");
            loopSignal_();
        }));
        // A seek sets the clock back as a loop back does, and a step moves it on packet by packet:
        // each lets the queues parse what was pushed before the clock moves.
        connections_.push_back(player_->connectSeek([this] {
            drainQueues("Seek: the replayed packets of the old position were not all parsed within ",
                        "the rest may be stamped at the new one");
        }));
        connections_.push_back(player_->connectStepped([this] {
            drainQueues("Step: a replayed packet was not parsed within ", "it may be stamped later than its time");
        }));
    }
    if (recorder_) {
        wireRecorder();
    }
}

// Runs inside the player's event slots, so the player goes on only when the queues are empty or
// the limit is reached. Running out of time brings a warning, not a failure: the replay continues
// with the consequence named in the text.
void RawDataPipeline::drainQueues(const char* notParsed, const char* consequence) {
    if (!packetSource_.drain(LOOP_DRAIN_LIMIT, logger)) {
        logger.warnStream() << notParsed << LOOP_DRAIN_LIMIT.count() << " ms; " << consequence;
    }
}

void RawDataPipeline::configureReplay() {
    // A new player replaces the old one, whose sources the old queues were wired to.
    connections_.disconnectAll();
    packetSource_.disconnect();
    player_.reset();

    // The player and the parser share this clock, so packets are stamped with replay time and not
    // with the time of day.
    auto clock = std::make_shared<SimulationClock>();
    clock_ = clock;
    player_ = std::make_unique<data_recorder::RawDataPlayer>(clock);
    player_->setLogger(logger.getSubLogger("RawDataPlayer"));
    bool unusable = false;
    if (const auto start = wholeStartSeconds(startTime_, unusable)) {
        // Counted from the recording's first packet.
        player_->setStartTime(*start, true);
    } else if (unusable) {
        logger.warnStream() << "Invalid start time of " << startTime_ << " s. Starting at 0 s instead";
    }
    // setReplayParams() checks the factor only while a player is running; one stored before that
    // is checked here.
    checkReplayFactor(replayFactor_);
    player_->setReplayFactor(replayFactor_);
    if (startPaused_) {
        player_->startPaused();
    }
    if (loop_) {
        player_->loopPlayback();
    }
    // Must come before the parser is built, which takes its start time from the loaded recording.
    player_->loadYrecs(replayPath_, seekEnabled_);
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(parserMutex_);
        // Made anew with each replay configuration, since an old parser would still hold the
        // previous clock and start time.
        sensorParser_ = std::make_shared<SensorParser>(
            clock_, *settings_, std::chrono::nanoseconds(static_cast<std::int64_t>(player_->getStartTimestamp())));
        names = sensorParser_->getSensorNames(SensorParser::SensorType::All);
    }
    const std::vector<std::wstring> sources = player_->getSources<std::wstring>();
    std::size_t recorded = 0;
    for (const std::string& name : names) {
        // A LiDAR in the settings without a recording only brings a warning, but every recording
        // needs a LiDAR in the settings. Settings A and B with a recording of A go on with one
        // match; settings A with recordings A and C throw, as 1 is less than 2.
        if (std::find(sources.begin(), sources.end(), fromUtf8(name)) == sources.end()) {
            logger.warnStream() << "LiDAR " << name << " has no corresponding yrec.";
        } else {
            ++recorded;
        }
    }
    // Tested before the comparison below, so that no match at all gets its own message, also when
    // there are no recordings.
    if (recorded == 0) {
        throw std::runtime_error("All LiDARs in settings are missing playback data. Playback halted.");
    }
    if (recorded < sources.size()) {
        throw std::runtime_error("One or more yrecs is missing LIDAR in settings. Playback halted.");
    }
}

// Each module is made only if it is absent, so configuring again keeps the sensor manager, the
// parser and the recorder.
void RawDataPipeline::configureLive() {
    if (!sensorManager_) {
        // A new sensor manager has been given no parser slots yet, so configureModules() must wire
        // it.
        liveWired_ = false;
        sensorManager_ = std::make_unique<SensorManager>();
        sensorManager_->setLogger(logger.getSubLogger("SensorMgr"));
        sensorManager_->loadSettings(settings_);
    }
    {
        std::lock_guard<std::mutex> lock(parserMutex_);
        if (!sensorParser_) {
            clock_ = std::make_shared<Clock>();
            // Live packets are stamped by the real clock, and the parser starts from the system
            // time of this moment.
            sensorParser_ = std::make_shared<SensorParser>(clock_, *settings_, systemNow());
            sensorParser_->setLogger(logger.getSubLogger("SensorParser"));
        }
    }
    if (!recorder_) {
        // The default path fills in only when no path was set, and getRecordingParams() reports it
        // from then on.
        if (recordingPath_.empty()) {
            recordingPath_ = defaultRecordingPath_;
        }
        recorder_ = std::make_shared<data_recorder::RawDataRecorder>(
            compressionLevel_ > 0 ? data_recorder::GZIP : data_recorder::UNCOMPRESSED, compressionLevel_,
            fromUtf8(recordingPath_), false, data_recorder::RawDataRecorder::SEGMENT_ON_STOP);
        // The manual flag is read here, when the recorder is made; a later setRecordManually()
        // does not reach this recorder.
        sensorManager_->logRawData(recorder_, recordManually_);
    }
}

void RawDataPipeline::parseQueued(const std::string& name, const SensorParser::Slot& slot,
                                  const client::Packet& packet) {
    // Called before the mutex is taken, so the observer may use getters that lock it, such as
    // getSensorNames(). It also sees packets that then fail to parse.
    if (packetObserver_) {
        packetObserver_(name);
    }
    // The packet is dropped and the source goes on: the error is logged here, throttled.
    try {
        // Lets one packet into the parser at a time, whichever queue it comes from.
        std::lock_guard<std::mutex> lock(parserMutex_);
        slot(packet);
    } catch (const std::exception& error) {
        parseErrors_->report(logger, "A replayed packet", name, error.what());
    } catch (...) {
        parseErrors_->report(logger, "A replayed packet", name, "unknown exception");
    }
}

void RawDataPipeline::setReplayPacketObserver(std::function<void(const std::string&)> observer) {
    // The queues' workers read this without a lock, so it has to be set before packets flow.
    packetObserver_ = std::move(observer);
}

void RawDataPipeline::wireRecorder() {
    connections_.push_back(recorder_->connectStartLogging([this] { startLoggingSignal_(); }));
    connections_.push_back(recorder_->connectStopLogging([this] { stopLoggingSignal_(); }));
    // Kept apart from connections_, because this slot reaches the pipeline through the relay and
    // not by capturing it.
    subscribeOutOfDisk();
}

void RawDataPipeline::subscribeOutOfDisk() {
    // One subscription however often the modules are configured: one report, one stop.
    dropOutOfDiskSubscription();
    outOfDisk_ = std::make_shared<OutOfDiskRelay>();
    outOfDisk_->pipeline = this;
    // The recorder owns the slot, so a shared pointer to the recorder inside it would keep the
    // recorder alive for good.
    std::weak_ptr<data_recorder::RawDataRecorder> weakRecorder = recorder_;
    outOfDisk_->connection = recorder_->connectOutOfDiskSpace([relay = outOfDisk_, weakRecorder](void* const&) {
        // Held for the whole report, which is what makes dropOutOfDiskSubscription() wait for it
        // to end.
        std::lock_guard<std::mutex> lock(relay->mutex);
        // The pipeline was detached while this call waited for the mutex.
        if (relay->pipeline == nullptr) {
            return;
        }
        relay->pipeline->logger.error("Cannot Record: Out of disk space.");
        if (const auto recorder = weakRecorder.lock()) {
            // Logging is stopped before subscribers are told, so they are not called while the
            // recorder still tries to write.
            recorder->stopLogging(true);
        }
        relay->pipeline->outOfDiskSpaceSignal_();
    });
}

void RawDataPipeline::dropOutOfDiskSubscription() {
    if (!outOfDisk_) {
        return;
    }
    // Taking the mutex waits for a running report. The disconnect prevents later calls, and the
    // null pointer turns away one that has already begun but is still waiting. Calling this twice
    // does no harm.
    std::lock_guard<std::mutex> lock(outOfDisk_->mutex);
    outOfDisk_->connection.disconnect();
    outOfDisk_->pipeline = nullptr;
}

ytl::Connection RawDataPipeline::connectComplete(const std::function<void()>& callback) {
    return completeSignal_.connect(callback);
}
ytl::Connection RawDataPipeline::connectLoop(const std::function<void()>& callback) {
    return loopSignal_.connect(callback);
}
ytl::Connection RawDataPipeline::connectStartLogging(const std::function<void()>& callback) {
    return startLoggingSignal_.connect(callback);
}
ytl::Connection RawDataPipeline::connectStopLogging(const std::function<void()>& callback) {
    return stopLoggingSignal_.connect(callback);
}
ytl::Connection RawDataPipeline::connectOutOfDiskSpace(const std::function<void()>& callback) {
    return outOfDiskSpaceSignal_.connect(callback);
}
// This and the three functions below connect straight to the sensor manager's LiDAR manager. In
// replay, or before a live configuration, there is none and the caller gets an empty connection,
// so they are to be called after configureModules().
ytl::Connection RawDataPipeline::connectSensorAuthenticationFailed(
    const std::function<void(const std::string&, const std::string&)>& callback) {
    return sensorManager_ ? sensorManager_->lidarManager().connectSensorAuthenticationFailed(callback)
                          : ytl::Connection();
}
ytl::Connection
RawDataPipeline::connectSensorConnectionChange(const std::function<void(const std::string&, bool)>& callback) {
    return sensorManager_ ? sensorManager_->lidarManager().connectSensorConnectionChange(callback) : ytl::Connection();
}
ytl::Connection RawDataPipeline::connectSensorHealthUpdate(const std::function<void(const HealthList&)>& callback) {
    return sensorManager_ ? sensorManager_->lidarManager().connectSensorHealthUpdate(callback) : ytl::Connection();
}
ytl::Connection RawDataPipeline::connectSensorSpunUp(const std::function<void(const std::string&)>& callback) {
    return sensorManager_ ? sensorManager_->lidarManager().connectSensorSpunUp(callback) : ytl::Connection();
}

void RawDataPipeline::start() {
    {
        std::lock_guard<std::mutex> lock(parserMutex_);
        // Locked only for this test; starting the modules with the mutex held could block the
        // workers that parse.
        if (!sensorParser_) {
            throw std::runtime_error("Error: Sensor modules are uninitialized. Has the settings file been loaded?");
        }
    }
    if (mode_ == REPLAY) {
        if (!player_ || !player_->replay(true)) {
            throw std::runtime_error("Playback start failed");
        }
    } else if (!sensorManager_ || !sensorManager_->start()) {
        throw std::runtime_error("Live play start failed");
    }
}

// Ends recording, wiring and modules in that order. The player's and recorder's events are passed
// on again only after another configureModules().
void RawDataPipeline::stop() {
    // Only a running recording is stopped: the sensor manager reports any other call as an error.
    if (sensorManager_ && recorder_ && recorder_->isActiveLogging()) {
        sensorManager_->stopLogging();
    }
    connections_.disconnectAll();
    // The queues are disconnected before parserMutex_ is taken: a worker may need that mutex to
    // finish its packet.
    packetSource_.disconnect();
    dropOutOfDiskSubscription();
    std::lock_guard<std::mutex> lock(parserMutex_);
    if (!sensorParser_) {
        return;
    }
    if (player_) {
        player_->stop();
    }
    if (sensorManager_) {
        sensorManager_->reset();
    }
}

// Replays with the stored path and factor, so changes made by setReplayParams() take effect here.
// Without a player it does nothing; a player that refuses makes it throw.
void RawDataPipeline::replay() {
    if (player_ && !player_->replay(replayPath_, replayFactor_, true)) {
        throw std::runtime_error("Yrec hasn't been loaded");
    }
}

void RawDataPipeline::pause() {
    // Pausing twice, or with nothing running, does nothing; resume() mirrors this.
    if (player_ && player_->isRunning() && !player_->isPaused()) {
        player_->pause();
    }
}

void RawDataPipeline::resume() {
    if (player_ && player_->isRunning() && player_->isPaused()) {
        player_->resume();
    }
}

bool RawDataPipeline::isPaused() const { return player_ && player_->isPaused(); }

void RawDataPipeline::seek(std::chrono::milliseconds t) {
    if (player_) {
        // The player's seek event drains the queues, through the slot wired in configureModules(),
        // before the clock moves.
        player_->setTime(t, true);
    }
}

void RawDataPipeline::step(std::chrono::milliseconds d) {
    // Steps are taken only while paused; during a running replay the call is ignored.
    if (player_ && player_->isPaused()) {
        player_->step(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
    }
}

float RawDataPipeline::getTimestamp() const {
    // A float holds whole counts exactly only up to 16777216; larger ones are rounded.
    return player_ ? static_cast<float>(player_->getTimestamp().count()) : 0.0F;
}

std::chrono::nanoseconds RawDataPipeline::getSimulationTime() const {
    return player_ ? player_->getSimulationTime() : std::chrono::nanoseconds(0);
}

// The flag is read when configureReplay() loads the recording, so it must be set before
// configureModules().
void RawDataPipeline::enableSeek() { seekEnabled_ = true; }
bool RawDataPipeline::isSeekEnabled() const { return seekEnabled_; }

void RawDataPipeline::startRecording() {
    // There is a recorder only after a live configuration, so in replay this and stopRecording()
    // do nothing.
    if (sensorManager_ && recorder_) {
        sensorManager_->startLogging();
    }
}

void RawDataPipeline::stopRecording() {
    if (sensorManager_ && recorder_) {
        sensorManager_->stopLogging();
    }
}

// The values are stored for a recorder made later and also handed to one that exists already.
void RawDataPipeline::setRecordingParams(const std::string& path, int compressionLevel) {
    recordingPath_ = path;
    compressionLevel_ = compressionLevel;
    if (recorder_) {
        recorder_->setPathPrefix(fromUtf8(path));
        recorder_->setCompressionLevel(compressionLevel);
    }
}

void RawDataPipeline::getRecordingParams(std::string& path, int& compressionLevel) const {
    path = recordingPath_;
    compressionLevel = compressionLevel_;
}

// Must be called before the first live configuration, which reads the default when it makes the
// recorder.
void RawDataPipeline::setDefaultRecordingPath(const std::string& path) { defaultRecordingPath_ = path; }

void RawDataPipeline::setMinimumRecordingDiskSpace(std::int32_t bytes) {
    // Nothing is stored for later: the limit reaches only a recorder that exists, so call this
    // after configureModules().
    if (recorder_) {
        recorder_->setMinimumRecordingDiskSpace(bytes);
    }
}

void RawDataPipeline::setRecordManually(bool flag) { recordManually_ = flag; }
bool RawDataPipeline::getRecordManually() const { return recordManually_; }

void RawDataPipeline::setReplayParams(const std::string& path, float startTime, float replayFactor, bool startPaused,
                                      bool loop) {
    // Remembered once, so that the check and the update below act on the same answer.
    const bool running = player_ && player_->isRunning();
    if (running) {
        // A running player takes the factor at once, so it is checked here, before anything changes.
        checkReplayFactor(replayFactor);
    }
    replayPath_ = path;
    startTime_ = startTime;
    replayFactor_ = replayFactor;
    startPaused_ = startPaused;
    loop_ = loop;
    if (running) {
        // Only the factor reaches a running player; start time, pause and loop wait for the next
        // configuration.
        player_->setReplayFactor(replayFactor);
    }
}

void RawDataPipeline::getReplayParams(std::string& path, float& startTime, float& replayFactor, bool& startPaused,
                                      bool& loop) const {
    path = replayPath_;
    startTime = startTime_;
    replayFactor = replayFactor_;
    startPaused = startPaused_;
    loop = loop_;
}

// Null before configuration. Each replay configuration makes a new clock, so a pointer fetched
// earlier belongs to the previous replay.
std::shared_ptr<Clock> RawDataPipeline::getClock() const { return clock_; }

std::shared_ptr<data_recorder::RawDataRecorder> RawDataPipeline::getRawDataRecorder() const { return recorder_; }

std::shared_ptr<SensorParser> RawDataPipeline::getSensorParser() {
    std::lock_guard<std::mutex> lock(parserMutex_);
    // The returned pointer keeps the parser alive after the mutex is released, but a new replay
    // configuration replaces the parser, so callers should fetch it again.
    return sensorParser_;
}

std::vector<std::string> RawDataPipeline::getSensorNames(SensorParser::SensorType mask) {
    std::lock_guard<std::mutex> lock(parserMutex_);
    // Before configuration there is no parser and the list is empty, just as getNumLidars() then
    // gives 0.
    return sensorParser_ ? sensorParser_->getSensorNames(mask) : std::vector<std::string>();
}

std::uint64_t RawDataPipeline::getNumLidars() {
    std::lock_guard<std::mutex> lock(parserMutex_);
    return sensorParser_ ? sensorParser_->getSensorNames(SensorParser::SensorType::Lidar).size() : 0U;
}

std::shared_ptr<client::DeviceInfo> RawDataPipeline::getDeviceInfoByIp(const std::string& ip) const {
    return sensorManager_ ? sensorManager_->lidarManager().getDeviceInfoByIp(ip) : nullptr;
}

std::vector<LidarInfo> RawDataPipeline::getSensorInfos() const {
    // Live information comes from the LiDAR manager. In replay it is put together from the
    // recording's sources, each source name serving as both name and frame id; with neither module
    // the list is empty.
    if (sensorManager_) {
        return sensorManager_->lidarManager().getInfoVector();
    }
    std::vector<LidarInfo> infos;
    if (player_) {
        for (const std::wstring& source : player_->getSources<std::wstring>()) {
            LidarInfo& info = infos.emplace_back();
            info.name = source;
            info.frameId = source;
            info.sensorType = player_->getSensorType(source);
        }
    }
    return infos;
}

}  // namespace varnello::pellin::modules
