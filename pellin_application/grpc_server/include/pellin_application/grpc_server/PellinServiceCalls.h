#pragma once

// The creation table of the service: a row per RPC, in the order the server creates their first
// call objects, with what the call class cannot say itself: the RPC's name (by which a test puts
// its own factory) and the permission the call needs. The class names its family and request name;
// the row's factory makes its objects.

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
    std::string rpc;  ///< the RPC's name in the service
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
