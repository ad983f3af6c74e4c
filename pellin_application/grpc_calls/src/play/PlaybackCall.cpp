/*
 * Runs one replay command against the pipeline manager and turns its outcome into a status and a
 * response. respond checks that a manager exists and runCommand picks the helper for the command.
 * The helpers return nothing and report a refusal through the call's status, which respond reads
 * afterwards to fill in the response. Commands that act on a replay pass guard first, while
 * listing and selecting recordings have conditions of their own.
 */
#include "play/PlaybackCall.h"

#include <filesystem>
#include <string>

#include <data_recorder/RawDataPlayer.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <varnello/pellin/protobuf/server_message.pb.h>

#include "CallPaths.h"
#include "play/PlaybackTimes.h"
#include "play/RecordingChoice.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

namespace fs = std::filesystem;
namespace pb = protobuf;
using Mode = modules::PipelineManager::PipelineMode;

namespace {
constexpr char INVALID_TIME[] = "Invalid playback time stamp";
}  // namespace

void PlaybackCall::respond() {
    if (!pipelineManager()) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION, "Uninitialized PipelineManager");
        return;
    }
    runCommand(*pipelineManager());
    // The status code is the only record of how the command went, so it has to be read after
    // runCommand.
    response().set_result(resultCode() == grpc::StatusCode::OK);
    // Listing adds names while it walks and can fail halfway; a failed call must not carry a
    // partial list.
    if (resultCode() != grpc::StatusCode::OK) {
        response().clear_yrec_list();
    }
}

void PlaybackCall::runCommand(modules::PipelineManager& manager) {
    switch (request().cmd()) {
    // Listing only reads the datasets folder, so it needs neither a running pipeline nor replay
    // mode.
    case pb::GET_YREC_LIST:
        return listRecordings();
    case pb::SPEED_UP:
    case pb::SLOW_DOWN:
        if (guard(manager, false)) {
            changeSpeed(manager, request().cmd() == pb::SPEED_UP);
        }
        return;
    case pb::PAUSE:
        // The guard has to be the condition: pause() is evaluated as an argument of concludeWith,
        // so it runs only once the guard has passed. A failed guard has already set the status,
        // which leaves nothing to do in the other branch.
        return guard(manager, false) ? concludeWith(manager, manager.pause(), true) : void();
    case pb::RESUME:
        return guard(manager, false) ? concludeWith(manager, manager.resume(), true) : void();
    case pb::SEEK:
        return guard(manager, false) ? seek(manager) : void();
    case pb::STEP:
        return guard(manager, false) ? step(manager) : void();
    case pb::REPLAY:
        // Only the mode is checked here, so a stopped pipeline does not refuse a restart of the
        // replay.
        return guard(manager, true) ? concludeWith(manager, manager.replay(), true) : void();
    case pb::SET_YREC:
        return selectRecording(manager);
    default:
        // Nothing ran: an unknown command is no success.
        setResultStatus(grpc::StatusCode::INVALID_ARGUMENT,
                        "Unsupported playback command: " + std::to_string(static_cast<int>(request().cmd())));
    }
}

// Sets the refusal status itself, so a caller only has to stop on false. The running check comes
// first: a stopped pipeline in live mode gets the not-running text, not the mode text.
bool PlaybackCall::guard(modules::PipelineManager& manager, bool modeOnly) {
    if (!modeOnly && !manager.isRunning()) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION, "PipelineManager isn't running on server side");
        return false;
    }
    if (manager.getMode() != Mode::REPLAY) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION, "Pipeline needs to switch to Playback mode");
        return false;
    }
    return true;
}

// The operation has already run when its result arrives as `done`, so the manager's last error is
// fetched right after the failure. A seek passes false for `updateState` and ends without a state
// update.
void PlaybackCall::concludeWith(modules::PipelineManager& manager, bool done, bool updateState) {
    if (!done) {
        setResultStatus(grpc::StatusCode::ABORTED, manager.getLastError());
    } else if (updateState) {
        parent()->updateServerState("");
    }
}

void PlaybackCall::listRecordings() {
    const std::string datasets = datasetsFolder() + "/";
    std::error_code error;
    if (!fs::exists(datasets, error)) {
        const std::string text = "Could not find path: " + datasets;
        setResultStatus(grpc::StatusCode::NOT_FOUND, text);
        getLogger().traceStream() << text;
        return;
    }
    // Symbolic links to folders are not followed, so a link loop ends nothing and lists nothing twice.
    for (fs::recursive_directory_iterator entry(datasets, fs::directory_options::skip_permission_denied, error), end;
         !error && entry != end; entry.increment(error)) {
        // A separate error code keeps an entry of unreadable type from ending the walk; it is just
        // skipped. The check follows links, so a linked folder can be listed itself although the
        // walk does not enter it.
        std::error_code kind;
        if (!entry->is_directory(kind)) {
            continue;
        }
        const fs::path settings = entry->path() / "settings.xml";
        std::error_code check;
        const bool found = fs::exists(settings, check);
        // A settings.xml that is simply absent leaves this code clear. It is set when the lookup
        // itself failed, and that ends the whole listing.
        if (check) {
            failWithError(grpc::StatusCode::ABORTED, "Check " + settings.string() + " existing, " + check.message());
            return;
        }
        if (found) {
            // Names are relative to the datasets folder with forward slashes: day1/run2 below it
            // is sent as "day1/run2", the form in which a client names a recording to
            // selectRecording.
            response().add_yrec_list(entry->path().lexically_relative(datasets).generic_string());
        }
    }
    // A failed construction or increment makes the iterator equal to the end, so the loop merely
    // stops; this check tells that from a completed walk.
    if (error) {
        failWithError(grpc::StatusCode::ABORTED, "Check " + datasets + " existing, " + error.message());
    }
}

void PlaybackCall::changeSpeed(modules::PipelineManager& manager, bool faster) {
    std::string path;
    float startTime = 0.0f;
    float factor = 1.0f;
    bool startPaused = false;
    bool loop = false;
    // The parameters are written back as one set below, so path and loop are read here to be
    // handed on unchanged.
    manager.getReplayParams(path, startTime, factor, startPaused, loop);
    // The replay goes on from where it is: the start time becomes the position from the first packet.
    const float position = manager.getReplayPosition();
    // Factor 1 becomes 2 when faster and 0.5 when slower, unless the player's limits cut in
    // earlier.
    const float changed = changedReplayFactor(factor, faster, data_recorder::RawDataPlayer::MIN_REPLAY_FACTOR,
                                              data_recorder::RawDataPlayer::MAX_REPLAY_FACTOR);
    manager.setReplayParams(path, position, changed, false, loop);
}

void PlaybackCall::seek(modules::PipelineManager& manager) {
    const auto offset = seekOffset(request().timestamp().seconds(), request().timestamp().nanos());
    if (!offset) {
        setResultStatus(grpc::StatusCode::INVALID_ARGUMENT, INVALID_TIME);
        return;
    }
    concludeWith(manager, manager.seek(*offset), false);
}

void PlaybackCall::step(modules::PipelineManager& manager) {
    // guard also accepts a replay that is moving; a step needs it paused as well.
    if (!manager.isPaused()) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION,
                        "PipelineManager needs to be paused before calling this API");
        return;
    }
    const auto duration = stepDuration(request().timestamp().seconds(), request().timestamp().nanos());
    if (!duration) {
        setResultStatus(grpc::StatusCode::INVALID_ARGUMENT, INVALID_TIME);
        return;
    }
    if (!manager.step(*duration)) {
        setResultStatus(grpc::StatusCode::ABORTED, manager.getLastError());
        return;
    }
    pb::ServerMessage stepped;
    stepped.mutable_play_msg()->set_state(pb::PlayMessage::REPLAY_STEPPED);
    parent()->publishServerMessage(stepped, "");
}

void PlaybackCall::selectRecording(modules::PipelineManager& manager) {
    // Only live processing that is actually running blocks the choice. A stopped pipeline is
    // accepted whatever its mode, and a running replay may change its recording.
    if (manager.isRunning() && manager.getMode() == Mode::LIVE) {
        setResultStatus(grpc::StatusCode::ALREADY_EXISTS, "Server Pipeline is runnning in LIVE mode.");
        getLogger().traceStream() << "Server Pipeline is runnning in LIVE mode.";
        return;
    }
    const RecordingChoice choice = chooseRecording(request().yrec_name());
    // The settings path is filled in even for a refusal, so the code has to be checked before the
    // path is used.
    if (choice.code != 0) {
        setResultStatus(choice.code, choice.text);
        getLogger().traceStream() << choice.trace;
        return;
    }
    concludeWith(manager, manager.setYrec(choice.settings), true);
}

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
