/*
 * Sets up what a login test needs: a temporary vault holding the administrator admin1, a handler
 * on it, a cache and an authentication context, with time read from a clock that the tests move by
 * hand. login plays the client: it sends a request, computes the digest answer to the challenge
 * and sends the request again. Both go through send, which gives the handler a worker that records
 * the response. Cache and context last for the whole test, so what one request leaves there is
 * seen by the next.
 */
#pragma once

// A login handler on a fresh vault, driven through process with a worker of its own (no socket) on
// an injected clock; the notices it pushes are kept.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <http_utils/PellinAuthContext.h>
#include <logging_manager/LoggingManager.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/http_security/AdminReset.h>
#include <pellin_application/http_security/Cipher.h>
#include <pellin_application/http_security/PellinHttpHandlerV2.h>
#include <pellin_application/http_security/SecuritySetUp.h>
#include <simple_http/digest_authenticator.h>

namespace http_test {

using namespace varnello::http_utils;
namespace crypto = varnello::crypto;

// Stands still until a test changes now, so a slow machine cannot make a challenge or an admission
// run out. Reads are not guarded: do not move it while other threads use the cache or the handler.
struct ManualClock {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

class FakeWorker : public PellinHttpWorker {
public:
    // Cache and context are held by reference and have to outlive the worker; send passes the
    // fixture's own, so state carries over from one short-lived worker to the next.
    FakeWorker(HttpCache& cache, PellinAuthContext& context, std::string ip)
        : cache_(cache), context_(context), ip_(std::move(ip)) {}
    const std::string& clientIp() const override { return ip_; }
    HttpResponse& response() override { return response_; }
    void send_response() override { ++sent; }
    const Logger& logger() const override { return LoggingManager::getInstance().getLogger("PellinHttpServer"); }
    HttpCache& cache() override { return cache_; }
    PellinAuthContext& authContext() override { return context_; }
    int sent = 0;

private:
    HttpCache& cache_;
    PellinAuthContext& context_;
    std::string ip_;
    HttpResponse response_;
};

struct Answer {
    // What process returned: false means the handler did not take the request, as the tests expect
    // for a POST or an unknown path.
    bool taken = false;
    HttpResponse response;
    std::string header(const std::string& name) const { return response.get(name); }
};

class HandlerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and counter keep the folder apart from those of other tests, whether they run
        // in this process or beside it.
        folder = std::filesystem::temp_directory_path() /
                 ("http_security_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        std::filesystem::remove_all(folder);
        vaultPath = (folder / "license" / "secure.vault").string();
        varnello::messaging::CyberSecurityContract::instance().setUserActivityLogger(
            []() -> Logger& { return LoggingManager::getInstance().getLogger("UserActivity"); });
        // The vault is prepared first and then given admin1. An empty input stream is enough for
        // the reset because name and password are passed in, so nothing has to be prompted for.
        validateVault(logger(), false, vaultPath);
        std::istringstream in;
        std::ostringstream out;
        std::string reason;
        ASSERT_EQ(resetAdminFromStreams(logger(), "admin1", "Admin#pw1", vaultPath, reason, in, out, out, false), 1)
            << reason;
        context.setDesiredAuthMode(1, [this] {
            PellinSecurityToken token;
            // Tokens are predictable: the first is filled with 1, the second with 2. After 255 the
            // value wraps to 0, so tokens repeat from the 257th on.
            token.bytes.fill(static_cast<std::uint8_t>(++tokens));
            return token;
        });
        makeHandler();
    }
    void TearDown() override {
        handler.reset();
        std::filesystem::remove_all(folder);
    }

    void makeHandler() {
        HandlerConfig config;
        config.vaultPath = vaultPath;
        config.push = [this](const std::string& json) {
            {
                // Requests may push from several threads at once. The lock ends before onPush is
                // called, so that the callback can take pushMutex itself without blocking.
                std::lock_guard<std::mutex> lock(pushMutex);
                pushes.push_back(json);
            }
            if (onPush) {
                onPush(json);
            }
            return true;
        };
        config.clock = [this] { return clock.now; };
        handler = std::make_shared<PellinHttpHandlerV2>(config);
        handler->getSystemSecureMode(true);
    }

    static const Logger& logger() { return LoggingManager::getInstance().getLogger("PellinHttpServer"); }
    static int& counter() {
        static int value = 0;
        return value;
    }

    Answer send(const std::string& ip, HttpRequest request) {
        FakeWorker worker(cache, context, ip);
        Answer answer;
        answer.taken = handler->process(worker, request);
        answer.response = worker.response();
        EXPECT_LE(worker.sent, 1);
        return answer;
    }

    static HttpRequest get(const std::string& target, const std::string& yAuth) {
        HttpRequest request;
        request.method = "GET";
        request.target = target;
        if (!yAuth.empty()) {
            request.fields.emplace_back("Y-Auth", yAuth);
        }
        request.fields.emplace_back("Y-UUID", "uuid-1");
        return request;
    }

    // The challenge for ip, then the digest answer to it (computed as a client does).
    static std::string authorization(const std::string& challenge, const std::string& user, const std::string& password,
                                     const std::string& uri) {
        simple_http::digest_authenticator client;
        client.challenge = challenge;
        client.username = user;
        client.passwd = password;
        client.uri = uri;
        client.method = "GET";
        EXPECT_TRUE(client.generateAuthorization());
        return client.authorization;
    }

    Answer login(const std::string& user, const std::string& password, const std::string& yAuth,
                 const std::string& ip = "127.0.0.1", const std::string& version = "v2") {
        const std::string target = "/" + version + "/login";
        const Answer challenge = send(ip, get(target, yAuth));
        // Anything but a 401 with a challenge is already the final answer, as for GetSecured,
        // which needs no digest.
        if (challenge.response.status != 401 || challenge.header("WWW-Authenticate").empty()) {
            return challenge;
        }
        HttpRequest answer = get(target, yAuth);
        answer.fields.emplace_back("Authorization",
                                   authorization(challenge.header("WWW-Authenticate"), user, password, target));
        // The answer comes from the same address as the first request, because a challenge does
        // not count for another one.
        return send(ip, answer);
    }

    std::string payload(const std::string& user, const std::string& password, const std::string& text) {
        return crypto::encodePayload(user, password, text);
    }

    /// The administrator adds viewer1 (Viewer#pw1) and turns password expiry on at 30 days.
    void addViewerWithExpiry() {
        // An ASSERT in a helper leaves just the helper, so callers wrap this one in
        // ASSERT_NO_FATAL_FAILURE to stop as well. The payload is encoded with the administrator's
        // name and password, not with viewer1's.
        ASSERT_EQ(login("admin1", "Admin#pw1",
                        "SetCredentials:viewer1:" + payload("admin1", "Admin#pw1", "Viewer#pw1") + ":Viewer")
                      .header("Y-CredentialsSet"),
                  "add");
        ASSERT_EQ(
            login("admin1", "Admin#pw1",
                  "EditGlobalSettings:" + payload("admin1", "Admin#pw1", R"({"expiryEnabled":"true","expiry":"30"})"))
                .response.status,
            200U);
    }

    std::filesystem::path folder;
    std::string vaultPath;
    ManualClock clock;
    // Declared after clock, whose time it reads, so that clock is still alive when the cache is
    // destroyed.
    HttpCache cache{[this] { return clock.now; }};
    PellinAuthContext context;
    int tokens = 0;
    std::shared_ptr<PellinHttpHandlerV2> handler;
    std::mutex pushMutex;
    std::vector<std::string> pushes;
    /// Called by the push sink after it kept the notice (set before the requests).
    std::function<void(const std::string&)> onPush;
};

}  // namespace http_test
