#pragma once

// The start-up's entry points into the HTTP security API.

#include <memory>
#include <string>

#include <http_utils/PellinHttpServer.h>
#include <logging_manager/Logger.h>

namespace varnello {
class SettingsManager;
namespace pellin {
namespace grpc_server {
class GrpcAsyncServer;
}  // namespace grpc_server
}  // namespace pellin
namespace http_utils {

/// Creates the vault file (unsecured, "Security" version 2) when none exists, and its folder
/// (0700) when missing. Logs, never throws.
void validateVault(const Logger& logger, bool secured, const std::string& vaultPath);

/// The HTTP server of the security API (not started): its token provider, the login handler on
/// "v1" and "v2", the stored secured mode applied, the TCP publisher ports handed to the contract.
/// The listen port and realm come from the settings ("HttpSecurity", 8080 and "Pellin" by default).
std::shared_ptr<PellinHttpServer> createInstance(std::shared_ptr<SettingsManager> settings,
                                                 pellin::grpc_server::GrpcAsyncServer& grpcServer,
                                                 const std::string& vaultPath);

/// The same with the notices going to push (tests) and the server's options.
std::shared_ptr<PellinHttpServer> createInstance(SettingsManager& settings, const std::string& vaultPath,
                                                 std::function<bool(const std::string&)> push,
                                                 HttpServerOptions options = {});

}  // namespace http_utils
}  // namespace varnello
