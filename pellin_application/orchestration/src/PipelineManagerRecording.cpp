// Recording and replay parameters, the recording to play, and manual recording of raw data.
//
// Threading: every operation holds the manager's recursive mutex, `getReplayTimestamp` too (a
// build may replace the raw data pipeline it reads). Failure mode: std::runtime_error to the
// caller with the texts below; nothing becomes the last error.

#include <chrono>
#include <stdexcept>

#include <data_recorder/RawDataRecorder.h>
#include <pellin/rules_events/Rules.h>

#include "PipelineManagerMembers.h"
#include "PipelineManagerTexts.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Turns a missing input into an exception, so callers below need no null check of their own.
// Ownership stays with the manager; the reference holds only while the caller keeps the mutex,
// since a build may replace the pipeline.
RawDataPipeline& requireInput(const std::unique_ptr<RawDataPipeline>& input) {
    if (!input) {
        throw std::runtime_error(texts::RAW_DATA_UNINITIALIZED);
    }
    return *input;
}

}  // namespace

void PipelineManager::getRecordingParams(std::string& path, int& compressionLevel) {
    const Lock lock(m_->mutex_);
    // Without an input this throws before either output argument is written.
    requireInput(m_->rawDataPipeline_).getRecordingParams(path, compressionLevel);
}

void PipelineManager::setRecordingParams(const std::string& path, int compressionLevel) {
    const Lock lock(m_->mutex_);
    RawDataPipeline& input = requireInput(m_->rawDataPipeline_);
    input.setRecordingParams(path, compressionLevel);
    // Runs after the parameters are handed over, and only for a live input that has no recorder
    // yet. In replay, or with a recorder present, the call ends with storing the parameters.
    if (!input.getRawDataRecorder() && m_->mode_ == RawDataPipeline::LIVE) {
        input.configureModules();
        input.setMinimumRecordingDiskSpace(1000000000);
    }
}

void PipelineManager::getReplayParams(std::string& path, float& startTime, float& replayFactor, bool& startPaused,
                                      bool& loop) {
    const Lock lock(m_->mutex_);
    requireInput(m_->rawDataPipeline_).getReplayParams(path, startTime, replayFactor, startPaused, loop);
}

void PipelineManager::setReplayParams(const std::string& path, float startTime, float replayFactor, bool startPaused,
                                      bool loop) {
    const Lock lock(m_->mutex_);
    // A player already built keeps its start time and loop flag, as it takes them when it is made;
    // `replay` and `seek` read these stored values back for their rebuild.
    requireInput(m_->rawDataPipeline_).setReplayParams(path, startTime, replayFactor, startPaused, loop);
}

float PipelineManager::getReplayTimestamp() {
    const Lock lock(m_->mutex_);
    // No input reads as 0 here and in `getReplayPosition`, where the parameter calls throw.
    return m_->rawDataPipeline_ ? m_->rawDataPipeline_->getTimestamp() : 0.0f;
}

float PipelineManager::getReplayPosition() {
    const Lock lock(m_->mutex_);
    if (!m_->rawDataPipeline_) {
        return 0.0f;
    }
    // Converts to fractional seconds: a simulation time of 1500 ms gives 1.5.
    return std::chrono::duration<float>(m_->rawDataPipeline_->getSimulationTime()).count();
}

bool PipelineManager::setYrec(const std::string& settingsPath) {
    const Lock lock(m_->mutex_);
    stop(true);
    m_->mode_ = RawDataPipeline::REPLAY;
    // `seek` and `replay` rebuild from this path, and `saveXML` writes to it.
    m_->currentSettingsFilePath_ = settingsPath;
    // Negative means unset, and the next `seek` then adopts the replay's start time: with a start
    // of 30 s, seeking to 5 s starts at 35 s.
    m_->seekOrigin_ = -1.0f;  // another recording: its seeks count from its own start
    return true;
}

bool PipelineManager::isRecorderLogging() {
    const Lock lock(m_->mutex_);
    // Checked before the mode, so a missing input throws even in replay.
    RawDataPipeline& input = requireInput(m_->rawDataPipeline_);
    if (m_->mode_ == RawDataPipeline::REPLAY) {
        return false;
    }
    const std::shared_ptr<data_recorder::RawDataRecorder> recorder = input.getRawDataRecorder();
    return recorder && recorder->isLogging();
}

void PipelineManager::startRecording() {
    const Lock lock(m_->mutex_);
    // Comes first, so a rule set to record blocks manual control whatever the input's state.
    if (m_->rules_ && m_->rules_->getRecordEnabled()) {
        throw std::runtime_error("Event recording is in progress and cannot start recording.");
    }
    RawDataPipeline& input = requireInput(m_->rawDataPipeline_);
    if (m_->mode_ == RawDataPipeline::REPLAY) {
        throw std::runtime_error("Cannot record in playback mode.");
    }
    const std::shared_ptr<data_recorder::RawDataRecorder> recorder = input.getRawDataRecorder();
    if (recorder && recorder->pathPrefix().empty()) {
        throw std::runtime_error("Recording path is not set.  Please setup recording parameters first.");
    }
    // Locks the mutex again on this thread, which the recursive type permits.
    if (isRecorderLogging()) {
        throw std::runtime_error("Attempted to start recording when recording already in progress");
    }
    input.startRecording();
}

void PipelineManager::stopRecording() {
    const Lock lock(m_->mutex_);
    if (m_->rules_ && m_->rules_->getRecordEnabled()) {
        throw std::runtime_error("Event recording is in progress and cannot stop recording.");
    }
    RawDataPipeline& input = requireInput(m_->rawDataPipeline_);
    // Replay mode ends here too, because `isRecorderLogging` is false there.
    if (!isRecorderLogging()) {
        throw std::runtime_error("Attempted to stop recording when recording not already in progress");
    }
    input.stopRecording();
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
