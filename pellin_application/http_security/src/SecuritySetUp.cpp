/*
 * Prepares the vault file and assembles the HTTP server with its security handler. The settings
 * are read once into a record, from which the port goes to the server, the realm to the handler
 * and the TCP ports to the message contract. A key derived from the vault feeds the generator that
 * makes the server's tokens. The handler's security mode is copied to the authentication context
 * last, after the handler has determined it and been registered.
 */
#include <pellin_application/http_security/SecuritySetUp.h>

#include <exception>
#include <filesystem>

#include <logging_manager/LoggingManager.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/http_security/PellinHttpHandlerV2.h>
#include <pellin_application/http_security/SecuritySettings.h>
#include <secure_vault/SecureVault.h>

namespace varnello {
namespace http_utils {

// Creates a vault only where no file exists; an existing one stays untouched whatever the secured
// argument says. Failures are logged and not reported to the caller.
void validateVault(const Logger& logger, bool secured, const std::string& vaultPath) {
    const Logger& storage = LoggingManager::getInstance().getLogger("Secure Storage");
    try {
        std::error_code error;
        // With an error code the check does not throw, and a path that cannot be examined is
        // treated like a missing file.
        if (std::filesystem::exists(vaultPath, error)) {
            return;
        }
        const std::filesystem::path folder = std::filesystem::path(vaultPath).parent_path();
        // A bare file name has no parent folder to create. Permissions are narrowed to the owner
        // only on a folder made here, so an existing folder keeps its own.
        if (!folder.empty() && !std::filesystem::exists(folder, error)) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        }
        Tree tree;
        // The new vault starts with version and mode but no users; the credentials section comes
        // with the first one.
        secureVaultTree(tree, secured);
        std::string message;
        if (vault::SecureVault::createVault(logger, tree, vaultPath, {}, &message)) {
            logger.infoStream() << "Successfully set secure storage";
        } else {
            storage.warnStream() << "Cannot set secure storage [" << message << "]";
        }
    } catch (const std::exception& error) {
        storage.warnStream() << "Cannot set secure storage [" << error.what() << "]";
    } catch (...) {
        storage.warnStream() << "Cannot set secure storage [Unknown exception]";
    }
}

std::shared_ptr<PellinHttpServer> createInstance(SettingsManager& settings, const std::string& vaultPath,
                                                 std::function<bool(const std::string&)> push,
                                                 HttpServerOptions options) {
    const Logger& logger = LoggingManager::getInstance().getLogger("PellinHttpServer");
    const SecuritySettings record = readSecuritySettings(settings, logger);
    // The clock is copied here because options is moved into the server on the next line, while
    // the handler needs the same clock.
    const CacheClock clock = options.clock;
    auto server = std::make_shared<PellinHttpServer>("0.0.0.0", record.port, 2, 2, std::move(options));

    HandlerConfig config;
    config.vaultPath = vaultPath;
    config.realm = record.realm;
    config.push = std::move(push);
    config.clock = clock;
    auto handler = std::make_shared<PellinHttpHandlerV2>(std::move(config));

    // Each token is 32 fresh bytes of OpenSSL's random source, through a CTR context keyed from
    // the vault.
    std::shared_ptr<crypto::KeyMaterial> tokenKeys;
    try {
        vault::SecureVault vault(vaultPath, logger);
        tokenKeys = std::make_shared<crypto::KeyMaterial>(deriveSecurityKeys(vault).token);
    } catch (const std::exception& error) {
        logger.errorStream() << "Cannot derive the token key: " << error.what();
        tokenKeys = std::make_shared<crypto::KeyMaterial>(crypto::Bytes(32, 0), crypto::Bytes(16, 0));
    }
    // The generator shares ownership of the keys, so they outlive this function. It throws if no
    // random bytes can be had, rather than returning an unfilled token.
    server->authenticationContext().setDesiredAuthMode(1, [tokenKeys] {
        PellinSecurityToken token;
        if (!crypto::EncryptHelper<crypto::AES_256_CTR_Cipher>(*tokenKeys).generateKey(token.bytes)) {
            throw std::runtime_error("no random token");
        }
        return token;
    });
    handler->getSystemSecureMode(true);
    // Both versions share one handler object and therefore its state.
    server->addHandler("v1", handler);
    server->addHandler("v2", handler);
    server->authenticationContext().setSecuredMode(handler->securityMode());
    if (record.tcpPorts) {
        messaging::CyberSecurityContract::instance().setTcpPortsVector(*record.tcpPorts);
    }
    return server;
}

}  // namespace http_utils
}  // namespace varnello
