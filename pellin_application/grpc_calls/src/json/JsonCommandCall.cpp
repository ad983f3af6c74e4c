#include "json/JsonCommandCall.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <grpcpp/alarm.h>

#include <message_board/MessageBoard.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <varnello/pellin/protobuf/server_message.pb.h>

#include "json/JsonGroupWorkers.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace json {

namespace {

constexpr int STATUS_RESOURCE_EXHAUSTED = 8;

/// What the worker needs: the board alone.
JsonCommandServices boardServices() {
    JsonCommandServices services;
    services.deliver = [](const varnello::json::CommandRequest& request,
                          const varnello::json::CommandInterface::Parameters& parameters) {
        return varnello::json::CommandSender(messaging::MessageBoard::instance()).deliver(request, parameters);
    };
    return services;
}

}  // namespace

/// What the worker and the call share. `call` is null once the call ended or is gone; every use
/// of it, of `result` and of `wake` holds `mutex`.
struct JsonCommandCall::Pending {
    std::mutex mutex;
    JsonCommandCall* call = nullptr;
    std::optional<JsonCommandResult> result;
    std::unique_ptr<grpc::Alarm> wake;

    /// The worker: keeps the result and wakes the call on its own tag, due at once (a deadline of
    /// "now" would wait for gRPC's next timer tick).
    void complete(JsonCommandResult done) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (call == nullptr) {
            return;
        }
        result = std::move(done);
        wake = std::make_unique<grpc::Alarm>();
        wake->Set(call->cq(), gpr_inf_past(GPR_CLOCK_MONOTONIC), call->tagPointer());
    }
};

JsonCommandCall::JsonCommandCall(GrpcAsyncServer* server, std::shared_ptr<modules::PipelineManager> pipelineManager,
                                 const APIPermission& permission)
    : JsonCommandCall(
          server, std::move(pipelineManager), permission,
          std::make_shared<JsonGroupWorkers>(LoggedComponent("GrpcServer").getLogger().getSubLogger(NAME))) {}

JsonCommandCall::JsonCommandCall(GrpcAsyncServer* server, std::shared_ptr<modules::PipelineManager> pipelineManager,
                                 const APIPermission& permission, std::shared_ptr<JsonGroupWorkers> workers)
    : UnaryPipelineCall(server, std::move(pipelineManager), permission), workers_(std::move(workers)),
      pending_(std::make_shared<Pending>()) {
    pending_->call = this;
    // Every end of the call (its answer, a cancellation, the shutdown) passes here.
    registerConnectionHandler([this](bool connected, const std::string&) {
        if (!connected) {
            const std::lock_guard<std::mutex> lock(pending_->mutex);
            pending_->call = nullptr;
        }
    });
}

JsonCommandCall::~JsonCommandCall() {
    std::unique_ptr<grpc::Alarm> wake;  // destroyed outside the lock
    const std::lock_guard<std::mutex> lock(pending_->mutex);
    pending_->call = nullptr;
    wake = std::move(pending_->wake);
}

bool JsonCommandCall::hasPermission() const { return handedOver_.load() || GrpcServerRequest::hasPermission(); }

void JsonCommandCall::finish(const grpc::Status& status) {
    if (deferFinish_.exchange(false)) {
        return;
    }
    UnaryPipelineCall::finish(status);
}

std::unique_ptr<GrpcServerRequest> JsonCommandCall::newObject() {
    return std::make_unique<JsonCommandCall>(parent(), pipelineManager(), apiPermission(), workers_);
}

void JsonCommandCall::respond() {
    if (handedOver_.load()) {
        answerHandedOver();
        return;
    }
    JsonCommandServices checks;
    checks.permits = [this](int permission) { return hasPermission(static_cast<APIPermission>(permission)); };
    checks.checkPtz = [this] {
        if (!pipelineManager()) {
            throw std::runtime_error("PipelineManager is uninitialized. Please initialize before accessing members.");
        }
        pipelineManager()->checkPTZCameraProcessor();
    };
    auto prepared = prepareJsonCommand(request().text(), clientUuid(), checks, getLogger());
    if (const auto* ended = std::get_if<JsonCommandResult>(&prepared)) {
        answer(*ended);
        return;
    }
    handOver(std::get<PreparedJsonCommand>(std::move(prepared)));
}

void JsonCommandCall::handOver(PreparedJsonCommand command) {
    const std::string group = command.request.group;
    auto job = [pending = pending_, command = std::move(command), logger = getLogger()] {
        pending->complete(deliverJsonCommand(command, boardServices(), logger));
    };
    if (!workers_->post(group, std::move(job))) {
        const std::string text = "Too many JSON commands wait for their command server";
        getLogger().warnStream() << text;
        answer({STATUS_RESOURCE_EXHAUSTED, text, "", ""});
        return;
    }
    // The worker's alarm is stepped on this loop, after this step.
    handedOver_.store(true);
    deferFinish_.store(true);
}

void JsonCommandCall::answerHandedOver() {
    std::optional<JsonCommandResult> result;
    {
        const std::lock_guard<std::mutex> lock(pending_->mutex);
        result.swap(pending_->result);
    }
    if (!result) {
        deferFinish_.store(true);  // not yet: the worker's alarm steps the call again
        return;
    }
    answer(*result);
}

void JsonCommandCall::answer(const JsonCommandResult& result) {
    setResultStatus(result.code, result.text);
    response().set_text(result.reply);
    if (!result.push.empty()) {
        protobuf::JsonPush push;
        push.set_text(result.push);
        parent()->publishJsonPush(push, "");
    }
}

}  // namespace json
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
