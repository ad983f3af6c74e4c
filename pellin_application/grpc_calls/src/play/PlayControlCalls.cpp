/*
 * Starts and stops the shared pipeline and resets its tracking on a client's request. A start
 * passes an admission check for its mode, then tears the old pipeline down, initializes it from
 * the chosen settings file and starts it. Failures of the manager are answered as ABORTED with its
 * last error. Start and stop publish the new server state once they have acted on the pipeline; a
 * request turned away earlier publishes nothing.
 */
#include "play/PlayControlCalls.h"

#include <stdexcept>

#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/orchestration/PipelineManager.h>

#include "CallPaths.h"
#include "play/RecordingChoice.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

namespace pb = protobuf;
using Mode = modules::PipelineManager::PipelineMode;

// A running playback is no obstacle here: the new one replaces it through the reset in `respond`.
// Only a running live pipeline or an unusable recording refuses the request.
bool StartPlayCall::admitPlayback() {
    modules::PipelineManager& manager = *pipelineManager();
    if (manager.isRunning() && manager.getMode() == Mode::LIVE) {
        setResultStatus(grpc::StatusCode::ALREADY_EXISTS, "Server Pipeline is in LIVE mode.");
        getLogger().traceStream() << "Server Pipeline is in LIVE mode.";
        return false;
    }
    const RecordingChoice choice = chooseRecording(request().yrec_name());
    if (choice.code != 0) {
        setResultStatus(choice.code, choice.text);
        getLogger().traceStream() << choice.trace;
        return false;
    }
    return true;
}

// Stricter than admitPlayback: a pipeline running in either mode refuses a live start, so the
// client has to stop it first.
bool StartPlayCall::admitLive() {
    modules::PipelineManager& manager = *pipelineManager();
    if (manager.isRunning()) {
        const std::string text = std::string(manager.getMode() == Mode::REPLAY ? "Playback" : "Live") +
                                 "is running and cannot start another play.";
        setResultStatus(grpc::StatusCode::ALREADY_EXISTS, text);
        getLogger().traceStream() << text;
        return false;
    }
    return true;
}

void StartPlayCall::respond() {
    if (!pipelineManager()) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION, "Uninitialized PipelineManager");
        return;
    }
    modules::PipelineManager& manager = *pipelineManager();
    // Any mode other than PLAYBACK is handled as a live start.
    const bool playback = request().mode() == pb::PLAYBACK;
    const std::string live = locationSettingsFile();
    const RecordingChoice choice = chooseRecording(request().yrec_name());
    // The recording set-up survives the new build: read before, handed back after.
    std::string recordPath;
    int compression = 0;
    bool recordingRead = true;
    try {
        manager.getRecordingParams(recordPath, compression);
    } catch (const std::runtime_error& e) {
        getLogger().warnStream() << e.what();
        // Without this flag, the empty path and zero compression set above would be written over
        // the new pipeline's own recording values.
        recordingRead = false;
    }
    // Admission has to precede the reset, so that a refused request leaves a running pipeline
    // untouched.
    if (playback ? !admitPlayback() : !admitLive()) {
        return;
    }
    const std::string& settingsFile = playback ? choice.settings : live;
    // The argument is evaluated before the reset runs, so the port in the new settings file is
    // compared while the manager still has its old state.
    manager.reset(manager.isTCPPublisherPortNumberChanged(settingsFile));
    bool started = playback ? manager.initializePlaybackModeWithDefaults(choice.settings, choice.folder, false, true)
                            : manager.initializeLiveModeWithDefaults(live, true);
    if (started) {
        if (recordingRead) {
            manager.setRecordingParams(recordPath, compression);
        }
        // Reusing `started` sends a failed initialization and a failed start into the same ABORTED
        // branch below.
        started = manager.start(true);
    }
    if (started) {
        response().set_result(true);
        // A start that succeeded may still have left a message in the manager; it goes to the
        // client as the text of an OK status.
        const std::string note = manager.getLastError();
        if (!note.empty()) {
            setResultStatus(grpc::StatusCode::OK, note);
        }
    } else {
        setResultStatus(grpc::StatusCode::ABORTED, manager.getLastError());
    }
    // Reached after a failed start too, because the reset has already changed the pipeline by
    // then.
    parent()->updateServerState("");
}

void StopPlayCall::respond() {
    modules::PipelineManager* manager = pipelineManager().get();
    if (manager == nullptr || !manager->isRunning()) {
        setResultStatus(grpc::StatusCode::UNAVAILABLE,
                        "Server side pipeline is not running. \nUnable to stop play before starting to play.");
        return;
    }
    const bool stopped = manager->stop(true);
    if (!stopped) {
        setResultStatus(grpc::StatusCode::ABORTED, manager->getLastError());
    }
    // Set in both outcomes, so a failed stop carries false next to its ABORTED status.
    response().set_result(stopped);
    parent()->updateServerState("");
}

// Needs a running pipeline, as a stop does, but publishes no server state, since the pipeline is
// neither started nor stopped here.
void ResetTrackCall::respond() {
    modules::PipelineManager* manager = pipelineManager().get();
    if (manager == nullptr || !manager->isRunning()) {
        setResultStatus(grpc::StatusCode::UNAVAILABLE, NOT_RUNNING);
        getLogger().traceStream() << NOT_RUNNING;
        return;
    }
    const bool reset = manager->resetTrackable(false);
    response().set_result(reset);
    if (!reset) {
        setResultStatus(grpc::StatusCode::ABORTED, manager->getLastError());
    }
}

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
