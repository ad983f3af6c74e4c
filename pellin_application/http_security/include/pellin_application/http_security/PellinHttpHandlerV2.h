#pragma once

// The one request handler of the HTTP security API: GET "<v1|v2>/login" with HTTP digest
// authentication (RFC 2617 without qop, MD5) in two requests, the commands of the "Y-Auth" header
// run after acceptance, the session token in "Y-Token", and the users, policies, secured mode and
// password expiry kept in the user-credential vault.
//
// Threading: process runs on the HTTP layer's handler threads, several at once. The handler's
// recursive mutex guards the vault tree, the administrator name, the secured mode, the expiry table
// and the admitted addresses; each request holds it while it reads or changes them. The cache and
// the authentication context lock on their own; the cache never calls back while it holds its lock.
// What reaches out of the handler (notices to the gRPC subscribers, addresses let in or shut out at
// the ports) is decided under the mutex and made after it, in the order decided (DeferredCalls),
// before the request's answer goes out; so a push sink or port slot may call back into the
// handler from any thread.
// Failure mode: each phase catches every exception, logs command names, addresses and outcomes
// (never a password, digest or token) and answers 401 (or 200 once the digest was accepted).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include <http_utils/PellinHttpHandler.h>
#include <logging_manager/Logger.h>
#include <pellin_application/http_security/Cipher.h>
#include <pellin_application/http_security/CommandHeader.h>
#include <pellin_application/http_security/DeferredCalls.h>
#include <pellin_application/http_security/ExpirationHelper.h>
#include <pellin_application/http_security/UserStore.h>

namespace varnello {
namespace vault {
class SecureVault;
}  // namespace vault
namespace http_utils {

/// Publishes a JSON notice to every gRPC subscriber of JSON pushes; true when it was queued.
using JsonPushSink = std::function<bool(const std::string& json)>;

/// The keys the handler derives from the vault's key.
struct SecurityKeys {
    crypto::KeyMaterial store;
    crypto::KeyMaterial token;
};

/// Derives the password-store and token keys from the vault's key file (HKDF, a label each).
/// Throws std::runtime_error with the vault's message when the key cannot be read.
SecurityKeys deriveSecurityKeys(vault::SecureVault& vault);

struct HandlerConfig {
    std::string vaultPath;
    std::string realm = "Pellin";
    JsonPushSink push;
    /// The clock of expiry and start dates (the cache's, in tests an injected one).
    std::function<TimePoint()> clock = [] { return std::chrono::system_clock::now(); };
};

class PellinHttpHandlerV2 : public PellinHttpHandler, private ExpiryOwner {
public:
    explicit PellinHttpHandlerV2(HandlerConfig config);
    ~PellinHttpHandlerV2() override;

    std::string versionId() const override { return "v1"; }
    bool process(PellinHttpWorker& worker, const HttpRequest& request) override;

    /// Reads the stored secured mode; with apply, hands a changed mode to the security contract
    /// (revoking every admitted address) and remembers it.
    bool getSystemSecureMode(bool apply);
    int securityMode();

    struct CmdCtxt;

private:
    using Command = bool (PellinHttpHandlerV2::*)(CmdCtxt&);

    void phase1(PellinHttpWorker& worker, const HttpRequest& request);
    void phase2(PellinHttpWorker& worker, const HttpRequest& request);
    /// The second phase under the mutex: the answer and what goes out after the mutex.
    void decidePhase2(PellinHttpWorker& worker, const HttpRequest& request);
    bool acceptDigest(CmdCtxt& ctx, const HttpRequest& request);
    void completeAnswer(CmdCtxt& ctx, bool authenticated);
    void admit(CmdCtxt& ctx, bool authenticated);
    void startResponse(CmdCtxt& ctx);

    void commandsInit();
    bool processYAuth(CmdCtxt& ctx);
    bool userApprovedToCommand(AuthLevel level, CmdCtxt& ctx);
    void pushSecuredNotification(CmdCtxt& ctx, bool secured, bool credsChange, const std::string& userName);
    /// Queues the notice for every subscriber (made after the mutex, then outcome with whether it
    /// went).
    void pushGRPCNotificationToIP(const std::string& json, std::function<void(bool sent)> outcome = nullptr);
    /// Lets the address in at every port, or shuts it out, after the mutex.
    void postSecureIp(const std::string& address, bool allowed);

    bool cmdGetSecured(CmdCtxt& ctx);
    bool cmdGetToken(CmdCtxt& ctx);
    bool cmdSetSecured(CmdCtxt& ctx);
    bool cmdSetCredentials(CmdCtxt& ctx);
    bool cmdDeleteCredentials(CmdCtxt& ctx);
    bool cmdRenameUser(CmdCtxt& ctx);
    bool cmdEnableUser(CmdCtxt& ctx);
    bool cmdGetGlobalSettings(CmdCtxt& ctx);
    bool cmdEditGlobalSettings(CmdCtxt& ctx);
    bool cmdListUsers(CmdCtxt& ctx);

    // User store and secured mode, under the mutex.
    std::optional<std::string> getUserPwd(const std::string& userName);
    int setUserPwd(bool rename, const std::string& first, const std::string& second, const std::string& password,
                   const std::string& type);
    bool getSystemSecure();
    bool setSecureMode(bool secured);
    void resetSecurityToken(PellinHttpWorker& worker, bool secured);
    void userExpirationInit(const std::string& address, const std::string& userName, bool fromLogin);
    bool confirmExpired(CmdCtxt& ctx, const Tree& node);
    void setAllUsersExpirationStartToNextDay();
    std::string encodeReply(const CmdCtxt& ctx, const Tree& tree);

    // Admitted addresses: each expires with its token copy in the cache.
    void revokeAll();

    // ExpiryOwner
    std::recursive_mutex& expiryMutex() override { return mutex_; }
    TimePoint expiryNow() override { return config_.clock(); }
    bool systemSecured() override { return getSystemSecureMode(false); }
    int daysToExpiry() override { return daysToExpiry_; }
    void revokeAddress(const std::string& address) override;
    void pushNotice(const std::string& json, std::function<void(bool sent)> outcome) override {
        pushGRPCNotificationToIP(json, std::move(outcome));
    }
    const Logger& expiryLogger() override { return storageLogger_; }
    std::optional<TimePoint> userStart(const std::string& userName) override;

    HandlerConfig config_;
    Logger logger_;         // "PellinHttpServer"
    Logger storageLogger_;  // "Secure Storage"
    std::recursive_mutex mutex_;
    std::string adminName_;
    int securityMode_ = -1;
    std::unique_ptr<vault::SecureVault> vault_;
    SecurityKeys keys_;
    std::unordered_map<std::string, std::pair<AuthLevel, Command>> commands_;
    ExpirationHelper expiration_;
    int daysToExpiry_ = 365;
    // The HTTP layer's cache and context, known from the first request on (one server per handler).
    HttpCache* cache_ = nullptr;
    PellinAuthContext* context_ = nullptr;
    std::set<std::string> admitted_;
    // Declared last, so it goes first: a call left in it (none once every entry point has returned)
    // is dropped, never made on a handler half gone.
    DeferredCalls deferred_;
};

}  // namespace http_utils
}  // namespace varnello
