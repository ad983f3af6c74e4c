#pragma once

// The call that serves an RPC whose call class is not built yet: once admitted it answers 12
// (UNIMPLEMENTED) "<request name> is not available"; a stream answers after its first message, so
// an idle one stays open.

#include <memory>
#include <string>

#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>
#include <pellin_application/grpc_server/PellinServiceCalls.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

// Both aliases spell out the full member pointer type, so `Request` and `Response` can be deduced
// from the method passed to `unavailable` and need not be named by the caller.
template <typename Request, typename Response>
using UnaryRequestMethod = void (PellinAsyncService::*)(grpc::ServerContext*, Request*,
                                                        grpc::ServerAsyncResponseWriter<Response>*,
                                                        grpc::CompletionQueue*, grpc::ServerCompletionQueue*, void*);
template <typename Request, typename Response>
using StreamRequestMethod = void (PellinAsyncService::*)(grpc::ServerContext*,
                                                         grpc::ServerAsyncReaderWriter<Response, Request>*,
                                                         grpc::CompletionQueue*, grpc::ServerCompletionQueue*, void*);

inline std::string notAvailable(const std::string& requestName) { return requestName + " is not available"; }

template <typename Request, typename Response>
class UnavailableUnaryCall
    : public AsyncGrpcServerRequest<grpc::ServerAsyncResponseWriter<Response>, Response, Request> {
    using Base = AsyncGrpcServerRequest<grpc::ServerAsyncResponseWriter<Response>, Response, Request>;

public:
    using Method = UnaryRequestMethod<Request, Response>;
    // The name and family are copied out of the row, so the call does not go back to the row for
    // them later.
    UnavailableUnaryCall(GrpcAsyncServer* server, Method method, const CallRow& row)
        : Base(server, row.permission), method_(method), name_(row.requestName), family_(row.family) {}

    std::string requestName() const override { return name_; }
    CallModule module() const override { return family_; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        // The successor gets a row rebuilt from this call's own values. The constructor reads only
        // the name, family and permission, so the first and last fields can stay empty.
        return std::make_unique<UnavailableUnaryCall>(this->parent(), method_,
                                                      CallRow{"", family_, name_, this->apiPermission(), {}});
    }
    void sendServiceRequest() override {
        (this->service().*method_)(&this->context(), &this->request(), &this->responder(), this->cq(), this->cq(),
                                   this->tagPointer());
    }
    // No response message is filled in, because a status other than OK carries none.
    void sendServiceResponse() override { this->setResultStatus(grpc::StatusCode::UNIMPLEMENTED, notAvailable(name_)); }

private:
    Method method_;
    std::string name_;
    CallModule family_;
};

template <typename Request, typename Response>
class UnavailableStreamCall
    : public AsyncGrpcServerRequest<grpc::ServerAsyncReaderWriter<Response, Request>, Response, Request> {
    using Base = AsyncGrpcServerRequest<grpc::ServerAsyncReaderWriter<Response, Request>, Response, Request>;

public:
    using Method = StreamRequestMethod<Request, Response>;
    UnavailableStreamCall(GrpcAsyncServer* server, Method method, const CallRow& row)
        : Base(server, row.permission), method_(method), name_(row.requestName), family_(row.family) {}

    std::string requestName() const override { return name_; }
    CallModule module() const override { return family_; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        return std::make_unique<UnavailableStreamCall>(this->parent(), method_,
                                                       CallRow{"", family_, name_, this->apiPermission(), {}});
    }
    // Unlike the unary form, no request object is passed here: a stream's messages come through
    // `Read` on the responder.
    void sendServiceRequest() override {
        (this->service().*method_)(&this->context(), &this->responder(), this->cq(), this->cq(), this->tagPointer());
    }
    void sendServiceResponse() override {
        // The first entry, when the stream has arrived, only issues the read. The read completes
        // under the same tag and leads back here, where the flag sends the second entry on to the
        // final status.
        if (!readIssued_) {
            readIssued_ = true;
            this->setWaitForStreamingRead(true);
            this->responder().Read(&this->request(), this->tagPointer());
            return;
        }
        // The read wait set on the first entry is cleared before the call is finished, so the two
        // settings must stay paired.
        this->setWaitForStreamingRead(false);
        this->setResultStatus(grpc::StatusCode::UNIMPLEMENTED, notAvailable(name_));
        this->finish(this->resultStatus());
    }

private:
    Method method_;
    std::string name_;
    CallModule family_;
    // Belongs to one stream; `newObject` builds a fresh call, which starts again at false.
    bool readIssued_ = false;
};

template <typename Request, typename Response>
CallRow::Factory unavailable(UnaryRequestMethod<Request, Response> method) {
    // Only the method pointer is captured, by value, so the factory can outlive the scope that
    // made it; server and row come in with each use.
    return [method](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<UnavailableUnaryCall<Request, Response>>(&server, method, row);
    };
}

template <typename Request, typename Response>
CallRow::Factory unavailable(StreamRequestMethod<Request, Response> method) {
    return [method](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<UnavailableStreamCall<Request, Response>>(&server, method, row);
    };
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
