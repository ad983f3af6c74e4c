#pragma once

// The authentication state of the HTTP layer: the desired authentication mode with its token
// provider, the secured mode, the admitted client addresses and the current session token. The
// token and the admissions are mirrored into the message board's security contract, which the
// gRPC permission check and the TCP publishers read.
//
// Threading: every operation takes the context's mutex, which is released before the contract is
// called; token changes are serialised as a whole, contract included. Failure mode: a provider that throws leaves the old token (or none) in place.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <http_utils/PellinSecurityToken.h>

namespace varnello {
namespace http_utils {

class PellinAuthContext {
public:
    using TokenProvider = std::function<PellinSecurityToken()>;

    void setDesiredAuthMode(int mode, TokenProvider provider);
    int desiredAuthMode() const;
    /// 0 unsecured, 1 secured, 2 secured including the TCP publishers.
    void setSecuredMode(int mode);
    int securedMode() const;
    /// Admits (true) or shuts out a client address on every port.
    void setSecureIP(const std::string& address, bool allowed);
    /// The current token; a new one from the provider when renew is set or none exists.
    PellinSecurityToken validateToken(bool renew);
    /// A copy of the current token (all zero when none).
    PellinSecurityToken getToken() const;
    /// Ends the current token.
    void shutDown();

private:
    std::mutex tokenChange_;
    mutable std::mutex mutex_;
    int desiredMode_ = 0;
    int securedMode_ = 0;
    TokenProvider provider_;
    std::optional<PellinSecurityToken> token_;
};

}  // namespace http_utils
}  // namespace varnello
