// The pipeline manager's object: construction, destruction, the entry points with defaults and the
// connect functions of its signals.

#include <stdexcept>

#include <core/TransformManager.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <pellin/front_end/MultiCloudPipeline.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/fusion_publishing/PublishersSetup.h>
#include <pellin/rules_events/CounterLineManager.h>
#include <pellin/rules_events/EventZoneViolationsLogger.h>
#include <pellin/rules_events/MaskingDetector.h>
#include <pellin/rules_events/Rules.h>
#include <pellin/settings_conversion/SimplifiedSettings.h>
#include <pellin_application/orchestration/Serialize_Flatbuf.h>
#include <pellin_application/orchestration/TrackableCSVWriter.h>
#include <settings_manager/SettingsManager.h>
#include <snmp/SNMPCache.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include "PipelineManagerMembers.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {
[[noreturn]] void coreNotBuilt() { throw std::logic_error("not built"); }
}  // namespace

PipelineManager::Members::Members(std::shared_ptr<SettingsManager> settings)
    : settings_(std::move(settings)), transformManager_(std::make_shared<TransformManager>()) {}

PipelineManager::Members::~Members() = default;

PipelineManager::PipelineManager(std::shared_ptr<SettingsManager> settings)
    : m_(std::make_unique<Members>(std::move(settings))) {}

PipelineManager::~PipelineManager() = default;

bool PipelineManager::initialize(PipelineMode, const std::string&, const std::string&, const std::string&, float, float,
                                 bool, bool, int, const std::string&, bool, bool, bool) {
    coreNotBuilt();
}
bool PipelineManager::initialize(PipelineMode, const std::string&, const std::string&, float, float, bool, bool, int,
                                 const std::string&, bool, bool, bool) {
    coreNotBuilt();
}
bool PipelineManager::initializeLiveModeWithDefaults(const std::string&, bool) { coreNotBuilt(); }
bool PipelineManager::initializePlaybackModeWithDefaults(const std::string&, const std::string&, bool, bool) {
    coreNotBuilt();
}

ytl::Connection PipelineManager::connectComplete(const std::function<void()>&) { coreNotBuilt(); }
void PipelineManager::connectCompleteResetable(const std::function<void()>&) { coreNotBuilt(); }
ytl::Connection PipelineManager::connectStartLogging(const std::function<void()>&) { coreNotBuilt(); }
ytl::Connection PipelineManager::connectStopLogging(const std::function<void()>&) { coreNotBuilt(); }
ytl::Connection PipelineManager::connectResetTracker(const std::function<void(bool)>&) { coreNotBuilt(); }
ytl::Connection PipelineManager::connectSNMPSensorHealthUpdate(const std::function<void(SNMPRecord)>&) {
    coreNotBuilt();
}
ytl::Connection
PipelineManager::connectSensorHealthUpdate(const std::function<void(const protobuf::SensorStateList&)>&) {
    coreNotBuilt();
}
ytl::Connection PipelineManager::connectSensorSpunUp(const std::function<void(const std::string&)>&) { coreNotBuilt(); }
ytl::Connection PipelineManager::connectSensorConnectionChange(const std::function<void(const std::string&, bool)>&) {
    coreNotBuilt();
}
ytl::Connection
PipelineManager::connectSensorAuthenticationFailed(const std::function<void(const std::string&, const std::string&)>&) {
    coreNotBuilt();
}
ytl::Connection PipelineManager::connectOutOfDiskSpace(const std::function<void()>&) { coreNotBuilt(); }
ytl::Connection PipelineManager::connectCameraConfigUpdate(const std::function<void()>&) { coreNotBuilt(); }
ytl::Connection PipelineManager::connectEventZoneViolations(const std::function<void(const EventZoneViolation&)>&) {
    coreNotBuilt();
}
ytl::Connection PipelineManager::connectStitchedTrackables(const std::function<void(const StitchedTrackableMap&)>&) {
    coreNotBuilt();
}

bool PipelineManager::start(bool) { coreNotBuilt(); }
bool PipelineManager::stop(bool) { coreNotBuilt(); }
bool PipelineManager::pause() { coreNotBuilt(); }
bool PipelineManager::resume() { coreNotBuilt(); }
bool PipelineManager::step(std::chrono::milliseconds) { coreNotBuilt(); }
bool PipelineManager::seek(std::chrono::nanoseconds) { coreNotBuilt(); }
bool PipelineManager::replay() { coreNotBuilt(); }
void PipelineManager::reset(bool) { coreNotBuilt(); }
bool PipelineManager::resetTrackable(bool) { coreNotBuilt(); }
bool PipelineManager::isRunning() { coreNotBuilt(); }
bool PipelineManager::isPaused() { coreNotBuilt(); }
std::string PipelineManager::getLastError() { coreNotBuilt(); }
void PipelineManager::setLastError(const std::string&) { coreNotBuilt(); }

void PipelineManager::getRecordingParams(std::string&, int&) { coreNotBuilt(); }
void PipelineManager::setRecordingParams(const std::string&, int) { coreNotBuilt(); }
void PipelineManager::getReplayParams(std::string&, float&, float&, bool&, bool&) { coreNotBuilt(); }
void PipelineManager::setReplayParams(const std::string&, float, float, bool, bool) { coreNotBuilt(); }
float PipelineManager::getReplayTimestamp() { coreNotBuilt(); }
bool PipelineManager::setYrec(const std::string&) { coreNotBuilt(); }
void PipelineManager::startRecording() { coreNotBuilt(); }
void PipelineManager::stopRecording() { coreNotBuilt(); }
bool PipelineManager::isRecorderLogging() { coreNotBuilt(); }

int PipelineManager::getTCPPublisherPortNumber(PublisherType) { coreNotBuilt(); }
bool PipelineManager::isTCPPublisherPortNumberChanged(const std::string&) { coreNotBuilt(); }
int PipelineManager::getDefaultTcpPublisherPortNumber(PublisherType) { coreNotBuilt(); }

PipelineManager::PipelineMode PipelineManager::getMode() { coreNotBuilt(); }
void PipelineManager::setMode(PipelineMode) { coreNotBuilt(); }
std::string PipelineManager::getCurrentSettingsFilePath() { coreNotBuilt(); }
void PipelineManager::setCurrentSettingsFilePath(const std::string&) { coreNotBuilt(); }
SettingsManager& PipelineManager::getSettingsManager() { coreNotBuilt(); }
TransformManager& PipelineManager::getTransformManager() { coreNotBuilt(); }
std::unique_ptr<RawDataPipeline>& PipelineManager::getRawDataPipeline() { coreNotBuilt(); }
PipelineManager::CloudPipelines& PipelineManager::getCloudPipelines() { coreNotBuilt(); }
ManagedTrackablePipeline& PipelineManager::getTrackablePipeline() { coreNotBuilt(); }
ManagedMultiCloudPipeline& PipelineManager::getMultiCloudPipeline() { coreNotBuilt(); }
std::uint64_t PipelineManager::getNumLidars() { coreNotBuilt(); }
std::uint64_t PipelineManager::getNumCameras() { coreNotBuilt(); }
std::vector<std::string> PipelineManager::getSensorNames(SensorType) { coreNotBuilt(); }
std::string PipelineManager::getSimplifiedSettingsPath() { coreNotBuilt(); }
bool PipelineManager::getWeatherAlertEnabled() { coreNotBuilt(); }
bool PipelineManager::getMaskingEnabled() { coreNotBuilt(); }
bool PipelineManager::getPTZEnabled() { coreNotBuilt(); }
void PipelineManager::setPTZEnabled() { coreNotBuilt(); }
bool PipelineManager::getRulesEnabled() { coreNotBuilt(); }
void PipelineManager::setRulesEnabled() { coreNotBuilt(); }
void PipelineManager::checkPTZCameraProcessor() { coreNotBuilt(); }
bool PipelineManager::addCameraState(const std::string&, SensorStates&, const CameraStateAdder&) { coreNotBuilt(); }
void PipelineManager::saveDataViaSettingsManager(const std::vector<std::pair<std::string, std::string>>&) {
    coreNotBuilt();
}

void PipelineManager::buildInputSide(PipelineMode, const std::string&, const std::string&, float, float, bool, bool,
                                     int, bool) {
    coreNotBuilt();
}
void PipelineManager::buildProcessing(PipelineMode, bool, bool) { coreNotBuilt(); }
void PipelineManager::connectLiveRelays(bool) { coreNotBuilt(); }
bool PipelineManager::wireLidars(PipelineMode, const std::string&, bool) { coreNotBuilt(); }
void PipelineManager::connectReplayEvents() { coreNotBuilt(); }
void PipelineManager::abandonBuild() { coreNotBuilt(); }
void PipelineManager::onComplete() { coreNotBuilt(); }
void PipelineManager::onSensorConnectionChange(const std::string&, bool) { coreNotBuilt(); }
void PipelineManager::onSensorMaskingChange(const std::string&, bool) { coreNotBuilt(); }
void PipelineManager::onWeatherAlert(const std::string&, bool) { coreNotBuilt(); }
void PipelineManager::setupTrackableOutput(const std::string&, const std::shared_ptr<FlatbufTCPPublisher>&,
                                           const std::shared_ptr<FlatbufTCPPublisher>&, const std::string&, bool,
                                           bool) {
    coreNotBuilt();
}
void PipelineManager::stopDisconnectContainers() { coreNotBuilt(); }
std::unique_ptr<LidarInfo> PipelineManager::getSensorInfo(const std::string&) { coreNotBuilt(); }
void PipelineManager::saveXML() { coreNotBuilt(); }

}  // namespace modules
}  // namespace pellin

void pellin::initializeEventZoneViolationsLogger(const std::string&) { throw std::logic_error("not built"); }

}  // namespace varnello
