/*
 * Ties the grant of configure mode to the life of one stream. A granted stream passes through
 * `sendServiceResponse` in steps: ask the callback and issue a read, write the one Empty when that
 * read completes, then do nothing more. `granted_` links these steps to the connection handler,
 * which gives the mode back.
 */
#include "auth/RequestConfigModeCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace auth {

RequestConfigModeCall::RequestConfigModeCall(GrpcAsyncServer* server, ConnectCallback onConnect,
                                             DisconnectCallback onDisconnect, const APIPermission& permission)
    : AsyncGrpcServerRequest(server, permission), onConnect_(std::move(onConnect)),
      onDisconnect_(std::move(onDisconnect)) {
    registerConnectionHandler([this](bool connected, const std::string& client) {
        // The exchange clears the flag and reads it in one step, so repeated disconnect signals
        // release a grant once.
        if (!connected && granted_.exchange(false) && onDisconnect_) {
            onDisconnect_(client);
        }
    });
}

std::unique_ptr<GrpcServerRequest> RequestConfigModeCall::newObject() {
    return std::make_unique<RequestConfigModeCall>(parent(), onConnect_, onDisconnect_, apiPermission());
}

void RequestConfigModeCall::sendServiceRequest() {
    service().RequestSwitchToConfigMode(&context(), &responder(), cq(), cq(), tagPointer());
}

void RequestConfigModeCall::sendServiceResponse() {
    if (callStatus() == READ_READY) {
        if (written_) {
            return;  // confirmed: the stream only stays open
        }
        // Without a connect callback every stream is granted.
        if (!onConnect_ || onConnect_(clientUuid())) {
            granted_.store(true);
        } else {
            setResultStatus(grpc::StatusCode::ALREADY_EXISTS, "Another client is already in Configure mode");
        }
        // The read's completion finishes a refused call with the stored status.
        responder().Read(&request(), tagPointer());
        return;
    }
    responder().Write(response(), tagPointer());
    written_ = true;
}

}  // namespace auth
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
