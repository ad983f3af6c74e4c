/*
 * Answers the four recording calls by passing them to a running pipeline manager. Each respond
 * first asks runningManager, which has already set the refusal when it returns null, so the call
 * just ends. Manager errors arrive as exceptions and become the status of the call. Changing the
 * parameters also resolves and, if needed, creates the target folder before the manager hears of
 * it.
 */
#include "play/RecordingCalls.h"

#include <filesystem>
#include <stdexcept>

#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/orchestration/PipelineManager.h>

#include "CallPaths.h"
#include "play/PlayControlCalls.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

namespace pb = protobuf;

namespace {

/// The running manager, or null after answering 14 with the not-running text.
template <typename Call>
modules::PipelineManager* runningManager(Call& call, const std::shared_ptr<modules::PipelineManager>& manager) {
    // The null test must stay first, because isRunning is called through the pointer.
    if (manager == nullptr || !manager->isRunning()) {
        call.setResultStatus(grpc::StatusCode::UNAVAILABLE, NOT_RUNNING);
        call.getLogger().traceStream() << NOT_RUNNING;
        return nullptr;
    }
    // The raw pointer shares no ownership, so the manager must be kept alive elsewhere until the
    // call is done with it.
    return manager.get();
}

/// The folder of a record path, created (one level) when missing.
std::string recordFolder(const std::string& requested) {
    const std::string folder = resolveRecordPath(requested, datasetsFolder());
    // create_directory makes the last level only. If the parent is missing it throws a
    // filesystem_error, which SetRecordingParamsCall catches with its std::exception handler.
    if (!std::filesystem::exists(folder) && !std::filesystem::create_directory(folder)) {
        throw std::runtime_error("Failed to created record path: " + folder);
    }
    return folder;
}

}  // namespace

void GetRecordingParamsCall::respond() {
    modules::PipelineManager* manager = runningManager(*this, pipelineManager());
    if (manager == nullptr) {
        return;
    }
    try {
        std::string path;
        int level = 0;
        manager->getRecordingParams(path, level);
        // The path goes out in shortened form; SetRecordingParamsCall resolves a requested path
        // against the same datasets folder.
        response().set_record_path(shortenRecordPath(path, datasetsFolder()));
        response().set_compression_level(static_cast<std::uint32_t>(level));
    } catch (const std::runtime_error& e) {
        failWithError(grpc::StatusCode::ABORTED, e.what());
    }
}

void SetRecordingParamsCall::respond() {
    modules::PipelineManager* manager = runningManager(*this, pipelineManager());
    if (manager == nullptr) {
        return;
    }
    try {
        // The folder comes first: if it cannot be made, the exception skips the manager, whose
        // parameters stay as they were. If the manager throws afterwards, a newly made folder
        // remains.
        const std::string folder = recordFolder(request().record_path());
        getLogger().traceStream() << "\n===Set recording parameters==="
                                  << "\nRecord Path:" << folder
                                  << "\nCompression Level:" << request().compression_level();
        manager->setRecordingParams(folder, static_cast<int>(request().compression_level()));
        // Reached only when the manager took the new parameters, so a failed change triggers no
        // state update.
        parent()->updateServerState("");
    } catch (const std::exception& e) {  // runtime and file-system errors alike
        failWithError(grpc::StatusCode::UNAVAILABLE, e.what());
    }
}

void GetRecordingStatusCall::respond() {
    modules::PipelineManager* manager = runningManager(*this, pipelineManager());
    if (manager == nullptr) {
        return;
    }
    try {
        response().set_status(manager->isRecorderLogging() ? pb::START : pb::STOP);
    } catch (const std::runtime_error& e) {
        failWithError(grpc::StatusCode::CANCELLED, e.what());
    }
}

void SetRecordingStatusCall::respond() {
    modules::PipelineManager* manager = runningManager(*this, pipelineManager());
    if (manager == nullptr) {
        return;
    }
    try {
        // Every value other than START takes the stop branch, including an enum number this build
        // does not know.
        if (request().status() == pb::START) {
            getLogger().traceStream() << "Start Recording...";
            manager->startRecording();
        } else {
            getLogger().traceStream() << "Stop Recording...";
            manager->stopRecording();
            parent()->updateServerState("");
        }
    } catch (const std::runtime_error& e) {
        failWithError(grpc::StatusCode::CANCELLED, e.what());
    }
}

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
