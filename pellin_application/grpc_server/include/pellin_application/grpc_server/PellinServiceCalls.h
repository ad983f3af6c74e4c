#pragma once

// The creation table of the service: a row per RPC, in the order the server creates their first
// call objects, with the family, the request name the call reports and the permission it needs.
// A row's factory makes the call object; rows whose call class is not built yet are served by a
// call that answers 12 "<request name> is not available" once admitted.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pellin_application/grpc_server/CallTypes.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

class GrpcAsyncServer;
class GrpcServerRequest;

struct CallRow {
    using Factory = std::function<std::unique_ptr<GrpcServerRequest>(GrpcAsyncServer&, const CallRow&)>;
    std::string rpc;          ///< the RPC's name in the service
    CallModule family;        ///< the family that serves it
    std::string requestName;  ///< the name in log texts and in the refusal text
    APIPermission permission;
    Factory create;
};

/// The service's 35 rows.
std::vector<CallRow> pellinServiceCalls();

/// Replaces the factory of the row of `rpc`; false when there is no such row.
bool replaceCallFactory(std::vector<CallRow>& rows, const std::string& rpc, CallRow::Factory factory);

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
