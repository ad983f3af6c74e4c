#include <pellin/front_end/RawDataPipeline.h>

#include <clock/Clock.h>
#include <clock/SimulationClock.h>
#include <data_recorder/RawDataPlayer.h>
#include <data_recorder/RawDataRecorder.h>
#include <pellin/front_end/ThrottledErrorLog.h>
#include <sensor_manager/SensorManager.h>
#include <settings_manager/SettingsManager.h>

#include <boost/signals2/connection.hpp>

#include <stdexcept>
#include <utility>

namespace varnello::pellin::modules {

const float RawDataPipeline::DEFAULT_START_TIME = 0.0F;
const float RawDataPipeline::DEFAULT_REPLAY_FACTOR = 1.0F;
const bool RawDataPipeline::DEFAULT_START_PAUSED = false;
const bool RawDataPipeline::DEFAULT_LOOP_PLAYBACK = false;
const int RawDataPipeline::DEFAULT_COMPRESSION_LEVEL = 0;

namespace {
[[noreturn]] void notBuilt() { throw std::logic_error("not built"); }
}  // namespace

RawDataPipeline::RawDataPipeline(PipelineMode mode, std::shared_ptr<SettingsManager> settings)
    : mode_(mode), settings_(std::move(settings)), parseErrors_(std::make_unique<ThrottledErrorLog>()) {
    if (settings_) {
        settings_->pathResetToRoot();
    }
}

RawDataPipeline::~RawDataPipeline() = default;

void RawDataPipeline::configureModules() { notBuilt(); }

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
ytl::Connection RawDataPipeline::connectSensorAuthenticationFailed(
    const std::function<void(const std::string&, const std::string&)>& /*callback*/) {
    notBuilt();
}
ytl::Connection
RawDataPipeline::connectSensorConnectionChange(const std::function<void(const std::string&, bool)>& /*callback*/) {
    notBuilt();
}
ytl::Connection RawDataPipeline::connectSensorHealthUpdate(const std::function<void(const HealthList&)>& /*callback*/) {
    notBuilt();
}
ytl::Connection RawDataPipeline::connectSensorSpunUp(const std::function<void(const std::string&)>& /*callback*/) {
    notBuilt();
}

void RawDataPipeline::start() { notBuilt(); }
void RawDataPipeline::stop() { notBuilt(); }
void RawDataPipeline::replay() { notBuilt(); }
void RawDataPipeline::pause() { notBuilt(); }
void RawDataPipeline::resume() { notBuilt(); }
bool RawDataPipeline::isPaused() const { notBuilt(); }
void RawDataPipeline::seek(std::chrono::milliseconds /*t*/) { notBuilt(); }
void RawDataPipeline::step(std::chrono::milliseconds /*d*/) { notBuilt(); }
float RawDataPipeline::getTimestamp() const { notBuilt(); }
void RawDataPipeline::enableSeek() { seekEnabled_ = true; }
bool RawDataPipeline::isSeekEnabled() const { return seekEnabled_; }

void RawDataPipeline::startRecording() { notBuilt(); }
void RawDataPipeline::stopRecording() { notBuilt(); }
void RawDataPipeline::setRecordingParams(const std::string& /*path*/, int /*compressionLevel*/) { notBuilt(); }
void RawDataPipeline::getRecordingParams(std::string& path, int& compressionLevel) const {
    path = recordingPath_;
    compressionLevel = compressionLevel_;
}
void RawDataPipeline::setDefaultRecordingPath(const std::string& path) { defaultRecordingPath_ = path; }
void RawDataPipeline::setMinimumRecordingDiskSpace(std::int32_t /*bytes*/) { notBuilt(); }
void RawDataPipeline::setRecordManually(bool flag) { recordManually_ = flag; }
bool RawDataPipeline::getRecordManually() const { return recordManually_; }
void RawDataPipeline::setReplayParams(const std::string& /*path*/, float /*startTime*/, float /*replayFactor*/,
                                      bool /*startPaused*/, bool /*loop*/) {
    notBuilt();
}
void RawDataPipeline::getReplayParams(std::string& path, float& startTime, float& replayFactor, bool& startPaused,
                                      bool& loop) const {
    path = replayPath_;
    startTime = startTime_;
    replayFactor = replayFactor_;
    startPaused = startPaused_;
    loop = loop_;
}

std::shared_ptr<Clock> RawDataPipeline::getClock() const { return clock_; }
std::shared_ptr<data_recorder::RawDataRecorder> RawDataPipeline::getRawDataRecorder() const { return recorder_; }
std::shared_ptr<varnello::modules::SensorParser> RawDataPipeline::getSensorParser() {
    std::lock_guard<std::mutex> lock(parserMutex_);
    return sensorParser_;
}
std::vector<std::string> RawDataPipeline::getSensorNames(varnello::modules::SensorParser::SensorType /*mask*/) {
    notBuilt();
}
std::uint64_t RawDataPipeline::getNumLidars() { notBuilt(); }
std::shared_ptr<client::DeviceInfo> RawDataPipeline::getDeviceInfoByIp(const std::string& /*ip*/) const { notBuilt(); }
std::vector<LidarInfo> RawDataPipeline::getSensorInfos() const { notBuilt(); }

void RawDataPipeline::configureReplay() { notBuilt(); }
void RawDataPipeline::configureLive() { notBuilt(); }
void RawDataPipeline::wireReplay(const std::string& /*name*/) { notBuilt(); }
void RawDataPipeline::wireLive(const std::string& /*name*/) { notBuilt(); }
void RawDataPipeline::wireRecorder() { notBuilt(); }
void RawDataPipeline::parseQueued(const std::string& /*name*/, const Packet& /*packet*/) { notBuilt(); }
void RawDataPipeline::dropOutOfDiskSubscription() { notBuilt(); }

}  // namespace varnello::pellin::modules
