#pragma once

// The call frame every call class derives from, over one RPC shape: a unary call (responder
// grpc::ServerAsyncResponseWriter<Response>) or a bidirectional stream
// (grpc::ServerAsyncReaderWriter<Response, Request>). It holds the responder bound to the call's
// context, one request and one response message, and asks for the done notification of the
// context with the call's id, so that the server learns of a client's cancellation.
// This header carries gRPC's and the service's generated headers: only call classes include it.
// Threading and failure mode: those of GrpcServerRequest.

#include <memory>
#include <type_traits>

#include <grpcpp/completion_queue.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/status.h>

#include <pellin_application/grpc_server/GrpcServerRequest.h>
#include <varnello/pellin/protobuf/pellin_service.grpc.pb.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

/// The generated asynchronous service on which call objects request their RPC.
using PellinAsyncService = protobuf::PellinService::AsyncService;

/// The server's service object and its one completion queue, which every family's calls share.
PellinAsyncService& asyncService(GrpcAsyncServer& server);
grpc::ServerCompletionQueue* serverQueue(GrpcAsyncServer& server);
/// The call objects' logger ("GrpcServer.AsyncGrpcServerRequest"), taken from the logging manager
/// once per server: a call object is made per call, and a lookup by name takes the manager's lock.
const Logger& callLogger(const GrpcAsyncServer& server);

template <typename Responder>
struct IsStreamingResponder : std::false_type {};
template <typename W, typename R>
struct IsStreamingResponder<grpc::ServerAsyncReaderWriter<W, R>> : std::true_type {};

template <typename Responder, typename Response, typename Request>
class AsyncGrpcServerRequest : public GrpcServerRequest {
public:
    AsyncGrpcServerRequest(GrpcAsyncServer* server, const APIPermission& permission)
        : GrpcServerRequest(server, CREATE, permission), responder_(&context()) {
        setLogger(server != nullptr ? callLogger(*server) : getLogger().getSubLogger("AsyncGrpcServerRequest"));
        context().AsyncNotifyWhenDone(tagPointer());
    }

    std::string requestName() const override { return "AsyncGrpcServerRequest"; }

protected:
    /// The tag of an operation about to start on this call: counted, so that the call object
    /// outlives every operation whose state gRPC keeps in it (take it only to start one).
    void* tagPointer() const {
        noteOperation();
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(uid()));
    }
    grpc::ServerCompletionQueue* cq() const { return serverQueue(*parent()); }
    PellinAsyncService& service() const { return asyncService(*parent()); }
    Request& request() { return request_; }
    Response& response() { return response_; }
    Responder& responder() { return responder_; }

    bool isStreaming() const override { return IsStreamingResponder<Responder>::value; }

    void writeFinish(const grpc::Status& status) override {
        if constexpr (IsStreamingResponder<Responder>::value) {
            responder_.Finish(status, tagPointer());
        } else {
            if (status.ok()) {
                responder_.Finish(response_, status, tagPointer());
            } else {
                responder_.FinishWithError(status, tagPointer());
            }
        }
    }

private:
    Request request_;
    Response response_;
    Responder responder_;
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
