/*
 * Answers the login target with a two-step HTTP digest exchange: the first request gets a
 * challenge that is cached for its address, and the second is checked against it, runs its
 * commands and may receive a token. An accepted login can also admit the client address, and that
 * admission lives as long as a token copy in the cache. mutex_ guards the vault, the admitted
 * addresses and the remembered cache and context. Changes to address admission are queued under
 * that lock and made by deferred_.run() after it is released, before the phase 2 answer goes out.
 */
#include <pellin_application/http_security/PellinHttpHandlerV2.h>

#include <exception>
#include <stdexcept>

#include <boost/property_tree/detail/xml_parser_utils.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <openssl/crypto.h>

#include <http_utils/PellinAuthContext.h>
#include <logging_manager/LoggingManager.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/http_security/HexCoding.h>
#include <secure_vault/SecureVault.h>
#include <simple_http/digest_authenticator.h>

#include "CmdCtxt.h"

namespace varnello {
namespace http_utils {

namespace {

// Cache groups keyed by client address: the first holds the pending challenge, the second the
// token copy whose presence marks an admitted address.
const char* const AUTH_GROUP = "AuthIP";
const char* const SECURED_GROUP = "IP_Secured_No_Condition";
// One second for the client to answer its challenge.
constexpr long CHALLENGE_MS = 1000;
constexpr long TOKEN_COPY_MS = 900000;

std::string page(const std::string& title, const std::string& content) {
    return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\" /><title>" + title + "</title></head><body>" + content +
           "</body></html>";
}

// The names of the commands, for the log: never their arguments, which carry payloads.
std::string commandNames(const std::vector<CommandWords>& commands) {
    std::string names;
    for (const CommandWords& words : commands) {
        names += (names.empty() ? "" : ",") + words.front();
    }
    return names;
}

}  // namespace

// Stops at the first key that fails and throws the vault's message. The sizes, 32 and 16 bytes,
// are those CipherContext::init accepts for a 256-bit kind. Key and IV have separate labels, and a
// changed label would leave passwords stored under the old key unreadable.
SecurityKeys deriveSecurityKeys(vault::SecureVault& vault) {
    SecurityKeys keys;
    const bool ok = vault.deriveKey("pellin http security password store key", 32, keys.store.key) &&
                    vault.deriveKey("pellin http security password store iv", 16, keys.store.iv) &&
                    vault.deriveKey("pellin http security token key", 32, keys.token.key) &&
                    vault.deriveKey("pellin http security token iv", 16, keys.token.iv);
    if (!ok) {
        throw std::runtime_error(vault.message());
    }
    return keys;
}

PellinHttpHandlerV2::PellinHttpHandlerV2(HandlerConfig config)
    : config_(std::move(config)), logger_(LoggingManager::getInstance().getLogger("PellinHttpServer")),
      storageLogger_(LoggingManager::getInstance().getLogger("Secure Storage")),
      vault_(std::make_unique<vault::SecureVault>(config_.vaultPath, logger_)), expiration_(*this) {
    // The tree has to be loaded before userExpirationInit below reads the expiry period from it.
    vault_->read();
    try {
        keys_ = deriveSecurityKeys(*vault_);
    } catch (const std::exception& error) {
        // Without keys no password can be read or stored: every login fails with the vault's text.
        logger_.errorStream() << "Cannot derive the password-store keys: " << error.what();
    }
    userExpirationInit("", "", false);
    commandsInit();
}

PellinHttpHandlerV2::~PellinHttpHandlerV2() = default;

// False means the request is not a login and is left to others; true means it has been dealt with
// here. An Authorization header marks the second step of the exchange.
bool PellinHttpHandlerV2::process(PellinHttpWorker& worker, const HttpRequest& request) {
    if (request.method != "GET") {
        return false;
    }
    if (versionIndependentTarget(request.target) != "login") {
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Remembered because revocations also come from cache callbacks and mode changes, which
        // have no worker at hand.
        cache_ = &worker.cache();
        context_ = &worker.authContext();
    }
    // With both low bits clear neither phase runs, yet the request counts as handled.
    if ((worker.authContext().desiredAuthMode() & 3) == 0) {
        return true;
    }
    if (!request.header("Authorization").empty()) {
        phase2(worker, request);
    } else {
        phase1(worker, request);
    }
    return true;
}

void PellinHttpHandlerV2::startResponse(CmdCtxt& ctx) {
    // Replaces the whole response, so it has to run before a command adds its headers.
    ctx.response = HttpResponse();
    ctx.response.keepAlive = false;
    ctx.header("Server", "Pellin");
    ctx.header("Content-Type", "text/html");
}

namespace {

void setResponseBodyUnauthorized(HttpResponse& response, const std::string& errorText, bool expired, bool enabled) {
    response.body =
        page("Error", "<h1>401 Unauthorized</h1>" +
                          (errorText.empty()
                               ? std::string()
                               : "<h2>" + boost::property_tree::xml_parser::encode_char_entities(errorText) + "</h2>"));
    if (!errorText.empty()) {
        response.set("Y-ErrInfo", errorText);
    }
    if (expired) {
        response.set("Y-UserExpired", "true");
    }
    response.set("Y-UserEnabled", enabled ? "true" : "false");
}

void setResponseBodyAuthorized(HttpResponse& response, const std::string& userType, bool expired, bool enabled) {
    response.body = page("Authorized", "<h1>200 OK</h1>");
    response.set("Y-UserType", userType);
    response.set("Y-UserEnabled", enabled ? "true" : "false");
    if (expired) {
        response.set("Y-UserExpired", "true");
    }
}

// Fills the request state from "Y-Auth"; false when a "v1" target names a command it may not run.
bool readCommands(PellinHttpHandlerV2::CmdCtxt& ctx, const HttpRequest& request) {
    const std::string value = request.header("Y-Auth");
    ParsedYAuth parsed = parseYAuth(value);
    if (!value.empty()) {
        ctx.clientUuid = request.header("Y-UUID");
        ctx.worker.logger().debugStream()
            << " [" << ctx.clientIp << "] Y-Auth commands: " << commandNames(parsed.commands)
            << " Y-UUID: " << ctx.clientUuid;
    }
    // Moves only the command list; mainCommand is still read from parsed on the next line.
    ctx.commands = std::move(parsed.commands);
    ctx.currentCommand = parsed.mainCommand;
    ctx.version = PellinHttpHandler::versionFromTarget(request.target);
    // A target other than "v2" may run GetToken and GetSecured only, and one other command in the
    // list refuses the whole request. The main command is tested by itself because allV1Commands
    // is true for an empty list.
    if (ctx.version != "v2" && !(isV1Command(ctx.currentCommand) && allV1Commands(ctx.commands))) {
        ctx.errorText = "This client cannot run command: " + ctx.currentCommand;
        return false;
    }
    return true;
}

}  // namespace

// Sends the 401 with a digest challenge, or answers GetSecured straight away, since that command
// needs no login. A failure is also answered with 401, so the client gets a reply on each path.
void PellinHttpHandlerV2::phase1(PellinHttpWorker& worker, const HttpRequest& request) {
    CmdCtxt ctx(1, worker, worker.response(), worker.clientIp());
    try {
        startResponse(ctx);
        if (!readCommands(ctx, request)) {
            throw std::runtime_error(ctx.errorText);
        }
        if (isPreAuthCommand(ctx.currentCommand)) {
            cmdGetSecured(ctx);
            worker.send_response();
            return;
        }
        ctx.response.status = 401;
        const std::string nonce = boost::uuids::to_string(boost::uuids::random_generator()());
        worker.logger().debugStream() << " [" << ctx.clientIp << "] HTTP DIGEST AUTH Phase 1";
        const std::string challenge = "Digest realm=\"" + config_.realm + "\",nonce=\"" + nonce + "\"";
        // The whole challenge text is kept under the client's address, because acceptDigest has to
        // compute the expected answer from exactly what was sent.
        worker.cache().add(AUTH_GROUP, ctx.clientIp, challenge, CHALLENGE_MS);
        worker.cache().insert("Expiration", "All", std::string(), std::nullopt, [this](TimePoint now) {
            expiration_.update(now);
            // update only queues the revocations of expired users; this call carries them out.
            deferred_.run();
            return false;
        });
        ctx.header("WWW-Authenticate", challenge);
    } catch (const std::exception& error) {
        worker.logger().warnStream() << " [" << ctx.clientIp
                                     << "] HTTP DIGEST AUTH Phase 1 handler failed due to: " << error.what();
        ctx.response.status = 401;
        setResponseBodyUnauthorized(ctx.response, ctx.errorText, false, true);
    } catch (...) {
        worker.logger().warnStream() << " [" << ctx.clientIp
                                     << "] HTTP DIGEST AUTH Phase 1 handler failed due to unknown exception";
        ctx.response.status = 401;
        setResponseBodyUnauthorized(ctx.response, ctx.errorText, false, true);
    }
    worker.send_response();
}

// Throws when no challenge is waiting for the address, and returns false for a user without a
// readable password or for a wrong answer.
bool PellinHttpHandlerV2::acceptDigest(CmdCtxt& ctx, const HttpRequest& request) {
    const std::optional<CacheValue> stored = ctx.worker.cache().get(AUTH_GROUP, ctx.clientIp, true);
    if (!stored || !std::holds_alternative<std::string>(*stored)) {
        throw std::runtime_error("no cached entry for the IP");
    }
    const std::string authorization = request.header("Authorization");
    simple_http::digest_authenticator reader;
    std::string userName;
    std::string uri;
    std::string response;
    reader.findSection("username", userName, authorization);
    reader.findSection("uri", uri, authorization);
    reader.findSection("response", response, authorization);
    // Set before the check, so that a rejected login is logged with the name it gave.
    ctx.userName = userName;
    const std::optional<std::string> password = getUserPwd(userName);
    if (!password) {
        return false;
    }
    ctx.storedPassword = *password;
    simple_http::digest_authenticator expected;
    const std::string& challenge = std::get<std::string>(*stored);
    // The challenge comes from the cache and not from the client's header, so an answer computed
    // for a different nonce does not match.
    expected.challenge = challenge;
    expected.username = userName;
    expected.passwd = ctx.storedPassword;
    expected.method = request.method;
    expected.uri = uri;
    const std::string& answer = expected.generateResponse();
    // Compared in constant time, so that the time of a refusal tells nothing of the answer.
    const bool accepted = !answer.empty() && answer.size() == response.size() &&
                          CRYPTO_memcmp(answer.data(), response.data(), answer.size()) == 0;
    if (accepted) {
        // Added only after the answer has matched, so a refused request does not get the name
        // back.
        ctx.header("Y-UserName", userName);
        ctx.worker.logger().debugStream() << "HTTP DIGEST AUTH Phase 2 final [" << ctx.clientIp << "] SUCCESS";
    }
    return accepted;
}

void PellinHttpHandlerV2::phase2(PellinHttpWorker& worker, const HttpRequest& request) {
    try {
        // The lock ends with the try block, or by unwinding before the handler below runs, so the
        // deferred calls are made without this hold on mutex_ on both paths.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        decidePhase2(worker, request);
    } catch (...) {
        // What was decided before the failure still goes out; the server answers the request.
        deferred_.run();
        throw;
    }
    // The notices and admissions the request decided, before its answer: a client that has its
    // token is already let in at the ports.
    deferred_.run();
    worker.send_response();
}

void PellinHttpHandlerV2::decidePhase2(PellinHttpWorker& worker, const HttpRequest& request) {
    CmdCtxt ctx(2, worker, worker.response(), worker.clientIp());
    bool authenticated = false;
    try {
        startResponse(ctx);
        if (!readCommands(ctx, request)) {
            throw std::runtime_error(ctx.errorText);
        }
        if (isPreAuthCommand(ctx.currentCommand)) {
            // Starts over with an empty response; the caller sends it, as it does for the other
            // outcomes.
            startResponse(ctx);
            cmdGetSecured(ctx);
            return;
        }
        authenticated = acceptDigest(ctx, request);
        if (authenticated) {
            if (!processYAuth(ctx)) {
                // A disabled user whose digest matched still gets a 200, with "Y-UserEnabled"
                // false and no token. An enabled user whose command failed gets a 401.
                authenticated = !ctx.userEnabled;
                throw std::runtime_error("Cannot process the request");
            }
            // Only GetToken counts as a login for the expiry table, so other commands do not reset
            // the notice time.
            userExpirationInit(ctx.clientIp, ctx.userName, ctx.currentCommand == "GetToken");
            contract().registerUser(ctx.clientIp, messaging::UserLogData{ctx.clientIp, ctx.userName, ctx.userType});
        }
    } catch (const std::exception& error) {
        worker.logger().warnStream() << "HTTP DIGEST AUTH Phase 2 handler failed due to: " << error.what();
    } catch (...) {
        worker.logger().warnStream() << "HTTP DIGEST AUTH Phase 2 failed due to unknown exception";
    }
    completeAnswer(ctx, authenticated);
}

// Turns the outcome into status, headers and body, then settles the admission of the address.
// Status and token are separate matters: an expired user with the right password gets 200 and
// "Y-UserExpired", but no "Y-Token", and a GetToken is logged as rejected.
void PellinHttpHandlerV2::completeAnswer(CmdCtxt& ctx, bool authenticated) {
    if (!authenticated) {
        ctx.worker.logger().debugStream() << "HTTP DIGEST AUTH Phase 2 final [" << ctx.clientIp << "] FAILED";
    }
    ctx.response.status = authenticated ? 200 : 401;
    ctx.response.keepAlive = false;
    ctx.header("Server", "Pellin");
    ctx.header("Content-Type", "text/html");
    if (isTokenReplyCommand(ctx.currentCommand)) {
        if (authenticated && ctx.userEnabled && !ctx.userExpired) {
            ctx.header("Y-Token", util::hex(ctx.worker.authContext().validateToken(false).bytes));
            if (ctx.currentCommand == "GetToken") {
                activity(ctx.clientIp, "authenticated");
                ctx.worker.logger().debugStream() << ctx.userName << " authenticated from " << ctx.clientIp;
            }
        } else if (ctx.currentCommand == "GetToken") {
            activity(ctx.clientIp, ctx.userName + " auth rejected");
            ctx.worker.logger().debugStream() << ctx.userName << " auth rejected from " << ctx.clientIp;
        }
    }
    if (authenticated) {
        if (ctx.currentCommand == "SetSecured") {
            // SetSecured can be the main command only as the first in the list, because parseYAuth
            // lets just token-reply commands take over from a later place. A missing argument, or
            // one other than "true", is logged as unsecured.
            const bool on = ctx.commands.front().size() > 1 && ctx.commands.front()[1] == "true";
            activity(ctx.clientIp, std::string(on ? "secured" : "unsecured") + " Pellin Server");
        }
        setResponseBodyAuthorized(ctx.response, ctx.userType, ctx.userExpired, ctx.userEnabled);
    } else {
        setResponseBodyUnauthorized(ctx.response, vault_->message(), ctx.userExpired, ctx.userEnabled);
    }
    admit(ctx, authenticated);
}

// Grants, renews or withdraws the admission of the client's address. A new grant needs a command
// that set updateSecureIp and a user who is authenticated, enabled and not expired.
void PellinHttpHandlerV2::admit(CmdCtxt& ctx, bool authenticated) {
    HttpCache& cache = ctx.worker.cache();
    // Both records must agree: the set alone may still name an address whose token copy has
    // already lapsed.
    const bool admittedBefore = admitted_.count(ctx.clientIp) != 0 && cache.get(SECURED_GROUP, ctx.clientIp);
    const bool grant = ctx.updateSecureIp && authenticated && ctx.userEnabled && !ctx.userExpired;
    // A request that asked for admission and did not earn it also loses an admission the address
    // had before.
    if (ctx.updateSecureIp && !grant) {
        revokeAddress(ctx.clientIp);
        return;
    }
    if (!grant && !(authenticated && admittedBefore)) {
        return;
    }
    // A grant, or an authenticated request of an admitted address: the admission lasts 15 more
    // minutes, and lapses with the token copy unless renewed.
    postSecureIp(ctx.clientIp, true);
    admitted_.insert(ctx.clientIp);
    // Copied for the callback, which runs when this request and its ctx are gone.
    const std::string address = ctx.clientIp;
    cache.add(SECURED_GROUP, address, ctx.worker.authContext().getToken(), TOKEN_COPY_MS, [this, address] {
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            // The entry may have been renewed in the meantime; the address is revoked only if no
            // token copy is there now.
            if (cache_ != nullptr && !cache_->get(SECURED_GROUP, address)) {
                revokeAddress(address);
            }
        }
        // Outside the inner block, so mutex_ is no longer held by this callback when the queued
        // calls are made.
        deferred_.run();
    });
}

// Drops both records of the admission and queues the closing of the ports. It can be called with
// mutex_ already held, as the mutex is recursive, and the queued call waits for the next
// deferred_.run().
void PellinHttpHandlerV2::revokeAddress(const std::string& address) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (cache_ != nullptr) {
        cache_->remove(SECURED_GROUP, address);
    }
    admitted_.erase(address);
    postSecureIp(address, false);
}

void PellinHttpHandlerV2::postSecureIp(const std::string& address, bool allowed) {
    // Read now, while the caller holds the lock, and captured by value with the address, because
    // the call is made later without that lock. The context has to live until then.
    PellinAuthContext* const context = context_;
    deferred_.post([context, address, allowed] {
        if (context != nullptr) {
            context->setSecureIP(address, allowed);
        } else {
            // Before a login request has supplied a context, the change goes straight to the
            // contract.
            contract().updateIpAllPortsAllowed(address, allowed);
        }
    });
}

void PellinHttpHandlerV2::revokeAll() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A copy, because revokeAddress erases from admitted_ and would invalidate the iteration.
    const std::set<std::string> addresses = admitted_;
    for (const std::string& address : addresses) {
        revokeAddress(address);
    }
    // Empties the expiry table as well, and so revokes addresses that are listed there but not in
    // admitted_.
    expiration_.logUserOut("");
}

}  // namespace http_utils
}  // namespace varnello
