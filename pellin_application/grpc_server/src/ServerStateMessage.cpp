#include <pellin_application/grpc_server/ServerState.h>

#include <varnello/pellin/protobuf/pellin_service.pb.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

void toServerStateMessage(const ServerStateReport& report, protobuf::ServerState& message) {
    // A mode the schema does not know is reported as live, the file's default.
    message.set_mode(protobuf::ServerMode_IsValid(report.mode) ? static_cast<protobuf::ServerMode>(report.mode)
                                                               : protobuf::ServerMode{});
    message.set_is_capturing(report.isCapturing);
    message.set_is_paused(report.isPaused);
    message.set_settings_file(report.settingsFile);
    message.set_version(report.version);
    message.set_yrec_name(report.yrecName);
    message.set_configure_client_port_number(report.configureClientPort);
    message.set_monitor_client_port_number(report.monitorClientPort);
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
