/*
 * Carries one Settings request between the gRPC call and the settings document. The call first
 * makes sure that a running pipeline manager is there, then wraps it in ManagerAccess, lets the
 * document do its work through that wrapper and copies the finished answer into the response. The
 * wrapper adds no logic: each method passes straight on to one manager method.
 */
#include "config/SettingsCall.h"

#include <pellin_application/orchestration/PipelineManager.h>

#include "config/SettingsDocument.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace pb = protobuf;

namespace {

/// The pipeline manager as the settings document reaches it.
class ManagerAccess : public SettingsAccess {
public:
    explicit ManagerAccess(modules::PipelineManager& manager) : manager_(manager) {}
    void withStore(const std::function<void(SettingsManager&)>& work) override { manager_.withSettings(work); }
    std::string currentSettingsFile() override { return manager_.getCurrentSettingsFilePath(); }
    void save(const Pairs& pairs) override { manager_.saveDataViaSettingsManager(pairs); }
    bool rebuild() override { return manager_.resetTrackable(true); }
    std::string lastError() override { return manager_.getLastError(); }

private:
    modules::PipelineManager& manager_;
};

}  // namespace

void SettingsCall::respond() {
    modules::PipelineManager* manager = pipelineManager().get();
    if (manager == nullptr) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION,
                        "PipelineManager is uninitialized. Make sure instance exists before accessing its member");
        return;
    }
    if (!manager->isRunning()) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION,
                        "PipelineManager is stopped. Make sure to start play before sending Settings requests");
        return;
    }
    // Declared before the document, which keeps a reference to it and so must be destroyed first.
    ManagerAccess access(*manager);
    SettingsDocument document(access);
    const SettingsAnswer answer = document.handle(request().command(), request().format(), request().stream());
    // A failed set may also carry a result of false; returning here leaves it out of the response.
    if (answer.status != 0) {
        setResultStatus(answer.status, answer.text);
        return;
    }
    // Set by a get only, so the answer to a set leaves both fields at their defaults.
    if (answer.echo) {
        response().set_command(static_cast<pb::SettingsCommand>(answer.command));
        response().set_format(static_cast<pb::SettingsFormat>(answer.format));
    }
    if (answer.stream) {
        response().set_stream(std::string(answer.stream->begin(), answer.stream->end()));
    }
    // Tests that a result is present, not that it is true; a get has none.
    if (answer.result) {
        response().set_result(*answer.result);
    }
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
