#pragma once

// A call object with no gRPC call behind it: its steps only record what the frame asked of them.

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/support/status.h>

#include <pellin_application/grpc_server/GrpcServerRequest.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace fakes {

class FakeCall : public GrpcServerRequest {
public:
    explicit FakeCall(APIPermission permission = MONITOR, bool streaming = false)
        : GrpcServerRequest(nullptr, CREATE, permission), streaming_(streaming) {}

    std::string requestName() const override { return "FakeCall"; }
    CallModule module() const override { return CONFIG; }

    void setStatus(CallStatus status) { setCallStatus(status); }
    /// As a call class starting a read, a write or an alarm on its tag.
    void startOperation() { noteOperation(); }

    int requests = 0;
    int responses = 0;
    int successorsMade = 0;
    std::vector<std::pair<int, std::string>> finishes;  // code and text of each final write

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        ++successorsMade;
        return std::make_unique<FakeCall>(apiPermission(), streaming_);
    }
    void sendServiceRequest() override { ++requests; }
    void sendServiceResponse() override { ++responses; }
    void writeFinish(const grpc::Status& status) override {
        finishes.emplace_back(static_cast<int>(status.error_code()), status.error_message());
    }
    bool isStreaming() const override { return streaming_; }

private:
    bool streaming_;
};

}  // namespace fakes
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
