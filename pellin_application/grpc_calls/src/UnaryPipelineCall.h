#pragma once

// The frame of a unary call that acts on the pipeline manager: the class (Derived) names its
// request name (NAME), family (FAMILY) and the service's request method (METHOD), and does its
// work in `respond`, once, when the request has arrived; the frame then finishes the call with
// the stored status (a status other than OK carries no response message).
// Threading: the steps run on the family's loop, one at a time; the call holds no lock of its
// own between two manager operations.
// Failure mode: an exception that leaves `respond` ends the call with 13 and its text (frame).

#include <memory>
#include <string>
#include <utility>

#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>

namespace varnello {
namespace pellin {
namespace modules {
class PipelineManager;
}  // namespace modules

namespace grpc_server {

template <typename Derived, typename Request, typename Response>
class UnaryPipelineCall : public AsyncGrpcServerRequest<grpc::ServerAsyncResponseWriter<Response>, Response, Request> {
    using Base = AsyncGrpcServerRequest<grpc::ServerAsyncResponseWriter<Response>, Response, Request>;

public:
    UnaryPipelineCall(GrpcAsyncServer* server, std::shared_ptr<modules::PipelineManager> pipelineManager,
                      const APIPermission& permission)
        : Base(server, permission), pipelineManager_(std::move(pipelineManager)) {}

    std::string requestName() const override { return Derived::NAME; }
    CallModule module() const override { return Derived::FAMILY; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        return std::make_unique<Derived>(this->parent(), pipelineManager_, this->apiPermission());
    }
    void sendServiceRequest() override {
        (this->service().*Derived::METHOD)(&this->context(), &this->request(), &this->responder(), this->cq(),
                                           this->cq(), this->tagPointer());
    }
    void sendServiceResponse() override {
        if (this->callStatus() == READ_READY) {
            respond();
        }
    }
    virtual void respond() = 0;

    const std::shared_ptr<modules::PipelineManager>& pipelineManager() const { return pipelineManager_; }
    /// Sets the call's result and writes it at error level (a failure of the operation called).
    void failWithError(int code, const std::string& text) {
        this->setResultStatus(code, text);
        this->getLogger().errorStream() << text;
    }

private:
    std::shared_ptr<modules::PipelineManager> pipelineManager_;
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
