#include <http_utils/PellinAuthContext.h>

#include <exception>

#include <core/ConvertIP.h>
#include <message_board/CyberSecurityContract.h>

namespace varnello {
namespace http_utils {

void PellinAuthContext::setDesiredAuthMode(int mode, TokenProvider provider) {
    std::lock_guard<std::mutex> lock(mutex_);
    desiredMode_ = mode;
    provider_ = std::move(provider);
}

int PellinAuthContext::desiredAuthMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return desiredMode_;
}

void PellinAuthContext::setSecuredMode(int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    securedMode_ = mode;
}

int PellinAuthContext::securedMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return securedMode_;
}

void PellinAuthContext::setSecureIP(const std::string& address, bool allowed) {
    auto& contract = messaging::CyberSecurityContract::instance();
    contract.updateIpAllPortsAllowed(address, allowed);
    // The gRPC permission check looks an IPv4 caller up as "::ffff:" and the address while the
    // server runs with the IPv6 switch: that form is admitted (or shut out) too.
    try {
        const std::string mapped = ip_format::ConvertIP::toIPv6WithOutBrackets(address);
        if (mapped != address) {
            contract.updateIpAllPortsAllowed(mapped, allowed);
        }
    } catch (const std::exception&) {
        // Not an address: the plain form above is all there is.
    }
}

PellinSecurityToken PellinAuthContext::validateToken(bool renew) {
    // Token changes are serialised as a whole, contract included, so that the contract always
    // ends with the token the context keeps; the contract's slots never call back in here.
    std::lock_guard<std::mutex> change(tokenChange_);
    TokenProvider provider;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!renew && token_) {
            return *token_;
        }
        provider = provider_;
    }
    const PellinSecurityToken token = provider ? provider() : PellinSecurityToken{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        token_ = token;
    }
    messaging::CyberSecurityContract::instance().updateSecurityToken(token.bytes);
    return token;
}

PellinSecurityToken PellinAuthContext::getToken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return token_.value_or(PellinSecurityToken{});
}

void PellinAuthContext::shutDown() {
    std::lock_guard<std::mutex> change(tokenChange_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        token_.reset();
    }
    messaging::CyberSecurityContract::instance().updateSecurityToken(std::nullopt);
}

}  // namespace http_utils
}  // namespace varnello
