// The small operations through which callers read the manager's state, switch the PTZ processor
// and the rules on, and persist settings.
//
// Threading: all but `getSimplifiedSettingsPath` hold the manager's recursive mutex, which is what
// serialises the settings store's use from the gRPC threads. An accessor that hands out a reference
// releases the mutex before the caller uses it. Failure mode: std::runtime_error with the texts
// below; nothing is caught and nothing becomes the last error.

#include <filesystem>
#include <stdexcept>

#include <camera_ptz/processor/Processor.h>
#include <core/TransformManager.h>
#include <pellin/front_end/MultiCloudPipeline.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <pellin/rules_events/MaskingDetector.h>
#include <pellin/rules_events/Rules.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <pellin_application/orchestration/SettingsFileLock.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <settings_manager/Utf8.h>

#include "PipelineManagerMembers.h"
#include "PipelineManagerTexts.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

PipelineManager::PipelineMode PipelineManager::getMode() {
    const Lock lock(m_->mutex_);
    return m_->mode_;
}

void PipelineManager::setMode(PipelineMode mode) {
    const Lock lock(m_->mutex_);
    m_->mode_ = mode;
}

std::string PipelineManager::getCurrentSettingsFilePath() {
    const Lock lock(m_->mutex_);
    return m_->currentSettingsFilePath_;
}

void PipelineManager::setCurrentSettingsFilePath(const std::string& path) {
    const Lock lock(m_->mutex_);
    m_->currentSettingsFilePath_ = path;
}

SettingsManager& PipelineManager::getSettingsManager() {
    const Lock lock(m_->mutex_);
    return *m_->settings_;
}

void PipelineManager::withSettings(const std::function<void(SettingsManager&)>& work) {
    const Lock lock(m_->mutex_);
    work(*m_->settings_);
}

TransformManager& PipelineManager::getTransformManager() {
    const Lock lock(m_->mutex_);
    return *m_->transformManager_;
}

std::unique_ptr<RawDataPipeline>& PipelineManager::getRawDataPipeline() {
    const Lock lock(m_->mutex_);
    return m_->rawDataPipeline_;
}

PipelineManager::CloudPipelines& PipelineManager::getCloudPipelines() {
    const Lock lock(m_->mutex_);
    return m_->staticCloudPipelines_;
}

ManagedTrackablePipeline& PipelineManager::getTrackablePipeline() {
    const Lock lock(m_->mutex_);
    if (!m_->trackablePipeline_) {
        throw std::runtime_error(texts::UNINITIALIZED);
    }
    return *m_->trackablePipeline_;
}

ManagedMultiCloudPipeline& PipelineManager::getMultiCloudPipeline() {
    const Lock lock(m_->mutex_);
    if (!m_->multiCloudPipeline_) {
        throw std::runtime_error(texts::UNINITIALIZED);
    }
    return *m_->multiCloudPipeline_;
}

std::uint64_t PipelineManager::getNumLidars() {
    const Lock lock(m_->mutex_);
    return getSensorNames(SensorType::Lidar).size();
}

std::uint64_t PipelineManager::getNumCameras() {
    const Lock lock(m_->mutex_);
    return m_->ptzProcessor_ ? m_->ptzProcessor_->camerasSize() : 0;
}

std::vector<std::string> PipelineManager::getSensorNames(SensorType type) {
    const Lock lock(m_->mutex_);
    if (m_->rawDataPipeline_) {
        return m_->rawDataPipeline_->getSensorNames(type);
    }
    if (!m_->settings_) {
        throw std::runtime_error(texts::UNINITIALIZED);
    }
    // Without an input the settings name the LiDARs, whatever the type asked for.
    SettingsManager& settings = *m_->settings_;
    std::vector<std::string> names;
    settings.pathResetToRoot();
    if (settings.exists("Sensors")) {
        const utils::SettingsPathManager sensors(settings, "Sensors");
        const int count = settings.getChildCount("Lidar");
        for (int i = 0; i < count; ++i) {
            const utils::SettingsPathManager lidar(settings, "Lidar", i);
            names.push_back(settings.get<std::string>("name", ""));
        }
    }
    settings.pathResetToRoot();
    return names;
}

std::unique_ptr<LidarInfo> PipelineManager::getSensorInfo(const std::string& host) {
    const Lock lock(m_->mutex_);
    if (!m_->rawDataPipeline_) {
        return nullptr;
    }
    for (const LidarInfo& info : m_->rawDataPipeline_->getSensorInfos()) {
        if (info.host == host) {
            return std::make_unique<LidarInfo>(info);
        }
    }
    return nullptr;
}

std::string PipelineManager::getSimplifiedSettingsPath() {
    return toUtf8((std::filesystem::path(pellin_constants::pellinServerExecutableRootPath()) /
                   pellin_constants::SETTINGS_TEMPLATES_FOLDER / pellin_constants::SIMPLIFIED_SETTINGS_FILE)
                      .wstring());
}

bool PipelineManager::getWeatherAlertEnabled() {
    const Lock lock(m_->mutex_);
    if (!m_->initialized_) {
        throw std::runtime_error(texts::NOT_INITIALIZED);
    }
    const std::vector<std::string> names = getSensorNames(SensorType::Lidar);
    if (names.empty()) {
        return false;
    }
    return m_->staticCloudPipelines_.at(names.front())->getWeatherAlert().enabled();
}

bool PipelineManager::getMaskingEnabled() {
    const Lock lock(m_->mutex_);
    return m_->maskingDetector_ && m_->maskingDetector_->enabled();
}

bool PipelineManager::getPTZEnabled() {
    const Lock lock(m_->mutex_);
    return m_->ptzProcessor_ && m_->ptzProcessor_->enabled();
}

void PipelineManager::setPTZEnabled() {
    const Lock lock(m_->mutex_);
    if (m_->ptzProcessor_) {
        m_->ptzProcessor_->setEnabled(true);
    }
}

bool PipelineManager::getRulesEnabled() {
    const Lock lock(m_->mutex_);
    return m_->rules_ && m_->rules_->enabled();
}

void PipelineManager::setRulesEnabled() {
    const Lock lock(m_->mutex_);
    if (m_->rules_) {
        m_->rules_->setEnabled(true);
    }
}

void PipelineManager::checkPTZCameraProcessor() {
    const Lock lock(m_->mutex_);
    if (!m_->ptzProcessor_) {
        std::string text = texts::UNINITIALIZED;
        if (m_->mode_ == RawDataPipeline::REPLAY) {
            text += texts::PTZ_IN_PLAYBACK;
        }
        throw std::runtime_error(text);
    }
}

bool PipelineManager::addCameraState(const std::string& cameraAddress, SensorStates& states,
                                     const CameraStateAdder& add) {
    const Lock lock(m_->mutex_);
    if (!m_->ptzProcessor_) {
        return false;
    }
    // The processor knows only its drivers; the list is bound here (no protobuf in its library).
    return m_->ptzProcessor_->addCameraState(cameraAddress,
                                             [&](ptz_camera::ControlInterface& camera) { add(camera, states); });
}

void PipelineManager::saveDataViaSettingsManager(const std::vector<std::pair<std::string, std::string>>& pairs) {
    const Lock lock(m_->mutex_);
    for (const auto& pair : pairs) {
        m_->settings_->set<std::string>(pair.first, pair.second);
    }
    saveXML();
}

void PipelineManager::saveXML() {
    std::string path;
    {
        const Lock lock(m_->mutex_);
        if (m_->ptzProcessor_) {
            // The cameras as the commands left them; throws when the transforms cannot be stored.
            m_->ptzProcessor_->finalize(*m_->transformManager_, *m_->settings_);
        }
        path = m_->currentSettingsFilePath_;
    }
    // After the manager's mutex (held by every caller); the settings calls write the same files.
    const std::lock_guard<std::mutex> fileLock(settingsFileMutex());
    if (!m_->settings_->saveXML(path)) {
        throw std::runtime_error(texts::SAVING_FAILED);
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
