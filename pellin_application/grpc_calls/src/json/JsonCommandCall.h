#pragma once

// SendJsonText: one JSON command from a client to the command servers of the message board (PTZ,
// RULES, COUNTERLINE, SIMPLIFIED_SETTINGS), answered with the server's reply; a successful change
// of a counter line is pushed to every JSON_PUSH subscriber.
//
// The envelope is read and checked on the JSON family's loop; the command then runs on its
// group's worker (JsonGroupWorkers, shared by every call of the server), since a command server
// may wait: a PTZ command waits up to ten seconds for a camera. Until the command ends the call
// stays open; the worker stores the result and sets an alarm on the call's tag, whose event
// answers the client on the loop. A call that ended meanwhile (the client cancelled, the server
// stopped) takes no alarm: its result is dropped.
//
// Threading: the steps on the JSON family's loop; the command server on the group's worker; the
// result passes between them under the pending state's mutex only (gRPC orders an alarm and its
// event inside its own library, which the sanitizers do not see). The push is queued.
// Failure mode: the statuses of runJsonCommand (3, 10, 12, 16); 8 when the group's worker already
// holds its bound of waiting commands.

#include <atomic>
#include <memory>

#include "UnaryPipelineCall.h"
#include "json/JsonCommandStep.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace json {

class JsonGroupWorkers;

class JsonCommandCall : public UnaryPipelineCall<JsonCommandCall, protobuf::JsonMessage, protobuf::JsonMessage> {
public:
    static constexpr char NAME[] = "JsonCommandCall";
    static constexpr CallModule FAMILY = JSON;
    static constexpr auto METHOD = &PellinAsyncService::RequestSendJsonText;

    /// The first call of a server, which makes the workers its successors share.
    JsonCommandCall(GrpcAsyncServer* server, std::shared_ptr<modules::PipelineManager> pipelineManager,
                    const APIPermission& permission);
    JsonCommandCall(GrpcAsyncServer* server, std::shared_ptr<modules::PipelineManager> pipelineManager,
                    const APIPermission& permission, std::shared_ptr<JsonGroupWorkers> workers);
    ~JsonCommandCall() override;

    /// The call-level permission, checked once: the step that answers a handed-over command does
    /// not ask again (a command that ran is never answered as refused).
    bool hasPermission() const override;
    /// Skips the one finish that follows the step which handed the command over.
    void finish(const grpc::Status& status) override;

protected:
    using UnaryPipelineCall::hasPermission;
    std::unique_ptr<GrpcServerRequest> newObject() override;
    void respond() override;

private:
    struct Pending;

    void handOver(PreparedJsonCommand command);
    void answerHandedOver();
    void answer(const JsonCommandResult& result);

    std::shared_ptr<JsonGroupWorkers> workers_;
    std::shared_ptr<Pending> pending_;
    std::atomic<bool> handedOver_{false};   // loop thread; atomic for the shutdown's finish
    std::atomic<bool> deferFinish_{false};  // the next finish is the handing-over step's own
};

}  // namespace json
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
