#pragma once

// The state family's reads of the server's condition: GetServerState answers the server state
// record the server core keeps; GetSensorState answers the health of the LiDARs (from the SNMP
// cache) and of the cameras, on a running live pipeline only.
// Threading: the state family's loop; the manager's getters and the SNMP cache each lock for
// their own run, so the list is assembled from several snapshots.
// Failure mode: GetServerState 13 when the state cannot be read; GetSensorState 9 without a
// pipeline manager, while stopped or in playback.

#include <memory>
#include <string>

#include "UnaryPipelineCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace state {

class GetServerStateCall : public UnaryPipelineCall<GetServerStateCall, protobuf::Empty, protobuf::ServerState> {
public:
    static constexpr char NAME[] = "GetServerStateCall";
    static constexpr CallModule FAMILY = STATE;
    static constexpr auto METHOD = &PellinAsyncService::RequestGetServerState;

    GetServerStateCall(GrpcAsyncServer* server, const APIPermission& permission)
        : UnaryPipelineCall(server, nullptr, permission) {}
    GetServerStateCall(GrpcAsyncServer* server, const std::shared_ptr<modules::PipelineManager>&,
                       const APIPermission& permission)
        : GetServerStateCall(server, permission) {}

protected:
    void respond() override;
};

class GetSensorStateCall
    : public UnaryPipelineCall<GetSensorStateCall, protobuf::GetSensorStateRequest, protobuf::SensorStateList> {
public:
    static constexpr char NAME[] = "GetSensorStateCall";
    static constexpr CallModule FAMILY = STATE;
    static constexpr auto METHOD = &PellinAsyncService::RequestGetSensorState;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

}  // namespace state
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
