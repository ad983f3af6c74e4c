#pragma once

// SwitchToConfigMode: a client holds configure mode for as long as its stream of Empty messages
// stays connected. The mode is asked for (the connect callback) when the stream arrives; the
// granted client gets one Empty back after its first message, and no further read or write is
// issued; a refused one ends with 6 "Another client is already in Configure mode" when its
// first message (or the end of its writing side) arrives. When a granted stream stops being
// connected (finish, cancellation, lost connection) the disconnect callback gets the client id
// once; a stream that was never granted (refused by the frame, or by the callback) releases
// nothing, so that it cannot count off a grant of another stream of the same client.
//
// Threading: steps run on the auth family's loop; the disconnect callback runs on the thread that
// finishes or cancels the call, inside the frame's connection signal.
// Failure mode: none of its own; the frame refuses a caller without "client_id" with 16.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace auth {

class RequestConfigModeCall
    : public AsyncGrpcServerRequest<grpc::ServerAsyncReaderWriter<protobuf::Empty, protobuf::Empty>, protobuf::Empty,
                                    protobuf::Empty> {
public:
    using ConnectCallback = std::function<bool(const std::string&)>;
    using DisconnectCallback = std::function<void(const std::string&)>;

    RequestConfigModeCall(GrpcAsyncServer* server, ConnectCallback onConnect, DisconnectCallback onDisconnect,
                          const APIPermission& permission);

    std::string requestName() const override { return "SwitchConfigModeCall"; }
    CallModule module() const override { return AUTH; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override;
    void sendServiceRequest() override;
    void sendServiceResponse() override;

private:
    ConnectCallback onConnect_;
    DisconnectCallback onDisconnect_;
    bool written_ = false;
    std::atomic<bool> granted_{false};  // read by the connection slot, on the finishing thread
};

}  // namespace auth
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
