// The gRPC side of the security API's set-up: its notices go out as JSON pushes to every subscriber.
// Here rather than in the security area, which stays free of gRPC and the generated headers.

#include <pellin_application/http_security/SecuritySetUp.h>

#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <varnello/pellin/protobuf/server_message.pb.h>

namespace varnello {
namespace http_utils {

std::shared_ptr<PellinHttpServer> createInstance(std::shared_ptr<SettingsManager> settings,
                                                 pellin::grpc_server::GrpcAsyncServer& grpcServer,
                                                 const std::string& vaultPath) {
    return createInstance(*settings, vaultPath, [&grpcServer](const std::string& json) {
        pellin::protobuf::JsonPush push;
        push.set_text(json);
        return grpcServer.publishJsonPushToIp(push, "");
    });
}

}  // namespace http_utils
}  // namespace varnello
