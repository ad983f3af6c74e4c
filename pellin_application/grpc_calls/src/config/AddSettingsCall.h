#pragma once

// AddSettings: the configure-mode client creates the location's settings file from a template
// in a stream of steps, each answered with the server's status (AddSettingsSession does the
// work); the stream ends with the session's status after the answer that finished it.
// Threading: the configuration family's loop.
// Failure mode: the session's statuses (3, 9, 10, 13, 14), sent after the FAILED answer.

#include <memory>
#include <string>

#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>

namespace varnello {
namespace pellin {
namespace modules {
class PipelineManager;
}  // namespace modules

namespace grpc_server {
namespace config {

class AddSettingsSession;

class AddSettingsCall : public AsyncGrpcServerRequest<
                            grpc::ServerAsyncReaderWriter<protobuf::AddSettingsResponse, protobuf::AddSettingsRequest>,
                            protobuf::AddSettingsResponse, protobuf::AddSettingsRequest> {
public:
    AddSettingsCall(GrpcAsyncServer* server, std::shared_ptr<modules::PipelineManager> pipelineManager,
                    const APIPermission& permission);
    ~AddSettingsCall() override;

    std::string requestName() const override { return "AddSettingsCall"; }
    CallModule module() const override { return CONFIG; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override;
    void sendServiceRequest() override;
    void sendServiceResponse() override;

private:
    std::shared_ptr<modules::PipelineManager> pipelineManager_;
    std::unique_ptr<AddSettingsSession> session_;
};

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
