#pragma once

// What the gRPC server benchmarks share: the sample server message, and a plain asynchronous
// server of the service for the reference lines, with the frame's channel settings (keep-alive,
// pings, sizes) so that the reference and the frame leave gRPC the same work.

#include <memory>

#include <grpcpp/grpcpp.h>

#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/ServerChannelArguments.h>
#include <varnello/pellin/protobuf/server_message.pb.h>

namespace varnello {
namespace bench {

inline pellin::protobuf::ServerMessage sampleServerMessage() {
    pellin::protobuf::ServerMessage message;
    message.mutable_state_msg()->set_state(pellin::protobuf::StateMessage::SENSOR_DISCONNECTED);
    message.mutable_state_msg()->set_sensor_ip("10.0.0.1");
    message.set_content("sensor link lost");
    return message;
}

/// A started server of `service` on a loopback port of the system's choice, with one completion
/// queue.
struct PlainServer {
    std::unique_ptr<grpc::ServerCompletionQueue> queue;
    std::unique_ptr<grpc::Server> server;
    int port = 0;
};

inline PlainServer startPlainServer(grpc::Service& service) {
    PlainServer plain;
    grpc::ServerBuilder builder;
    pellin::grpc_server::setServerChannelArguments(builder, pellin::grpc_server::ServerParts().maxReceiveMessageSize);
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &plain.port);
    builder.RegisterService(&service);
    plain.queue = builder.AddCompletionQueue();
    plain.server = builder.BuildAndStart();
    return plain;
}

}  // namespace bench
}  // namespace varnello
