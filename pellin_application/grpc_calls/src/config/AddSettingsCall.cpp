/*
 * Drives an `AddSettingsSession` over a bidirectional stream, alternating one read with one write.
 * A completed read passes the request to the session and writes the resulting status; the next
 * entry either reads again or, once the session is finished, ends the call with its code and text.
 */
#include "config/AddSettingsCall.h"

#include <pellin_application/orchestration/PipelineManager.h>

#include "config/AddSettingsSession.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

AddSettingsCall::AddSettingsCall(GrpcAsyncServer* server, std::shared_ptr<modules::PipelineManager> pipelineManager,
                                 const APIPermission& permission)
    : AsyncGrpcServerRequest(server, permission), pipelineManager_(std::move(pipelineManager)) {
    // The session's callback holds a plain pointer, which stays valid because `pipelineManager_`
    // is declared before `session_` and so is destroyed after it. A null manager counts as not
    // running.
    modules::PipelineManager* manager = pipelineManager_.get();
    session_ =
        std::make_unique<AddSettingsSession>([manager] { return manager != nullptr && manager->isRunning(); }, uid());
    registerExceptionHandler(
        [this](const grpc::Status& status) { getLogger().debugStream() << "Exception:" << status.error_message(); });
}

AddSettingsCall::~AddSettingsCall() = default;

std::unique_ptr<GrpcServerRequest> AddSettingsCall::newObject() {
    return std::make_unique<AddSettingsCall>(parent(), pipelineManager_, apiPermission());
}

void AddSettingsCall::sendServiceRequest() {
    service().RequestAddSettings(&context(), &responder(), cq(), cq(), tagPointer());
}

void AddSettingsCall::sendServiceResponse() {
    if (callStatus() == READ_READY) {
        if (session_->finished()) {
            finish(grpc::Status(static_cast<grpc::StatusCode>(session_->code()), session_->text()));
            return;
        }
        responder().Read(&request(), tagPointer());
        return;
    }
    response().set_server_status(session_->step(request()));
    responder().Write(response(), tagPointer());
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
