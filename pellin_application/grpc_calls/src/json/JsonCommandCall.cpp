#include "json/JsonCommandCall.h"

#include <stdexcept>

#include <message_board/MessageBoard.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <varnello/pellin/protobuf/server_message.pb.h>

#include "json/JsonCommandStep.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace json {

void JsonCommandCall::respond() {
    const varnello::json::CommandSender sender(messaging::MessageBoard::instance());
    JsonCommandServices services;
    services.permits = [this](int permission) { return hasPermission(static_cast<APIPermission>(permission)); };
    services.checkPtz = [this] {
        if (!pipelineManager()) {
            throw std::runtime_error("PipelineManager is uninitialized. Please initialize before accessing members.");
        }
        pipelineManager()->checkPTZCameraProcessor();
    };
    services.deliver = [&sender](const auto& request, const auto& parameters) {
        return sender.deliver(request, parameters);
    };
    const JsonCommandResult result = runJsonCommand(request().text(), clientUuid(), services, getLogger());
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
