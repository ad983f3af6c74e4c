#pragma once

// The channel settings of the server's gRPC builder: keep-alive and ping policy, and the bounded
// receive size. The server sets them in run; a benchmark's reference server sets the same ones, so
// that both leave gRPC the same work.
// Threading: a builder is used by one thread. Failure mode: none (gRPC checks the values at build).

namespace grpc {
class ServerBuilder;
}  // namespace grpc

namespace varnello {
namespace pellin {
namespace grpc_server {

/// Sets the server's channel arguments on `builder`; received messages are bounded to
/// `maxReceiveMessageSize` bytes.
void setServerChannelArguments(grpc::ServerBuilder& builder, int maxReceiveMessageSize);

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
