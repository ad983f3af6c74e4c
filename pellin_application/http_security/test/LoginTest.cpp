// The two login phases: challenge, digest answer, replay, late and foreign answers, v1 targets.

#include <algorithm>
#include <atomic>
#include <thread>

#include <message_board/CyberSecurityContract.h>

#include "HandlerFixture.h"

using namespace http_test;
using namespace std::chrono_literals;

using LoginTest = HandlerFixture;

TEST_F(LoginTest, GetTokenGivesTheTokenAndTheUserNameOnlyAfterAcceptance) {
    const Answer good = login("admin1", "Admin#pw1", "GetToken");
    EXPECT_EQ(good.response.status, 200U);
    EXPECT_EQ(good.header("Y-Token").size(), 64U);
    EXPECT_EQ(good.header("Y-UserName"), "admin1");
    EXPECT_EQ(good.header("Y-UserType"), "Admin");
    EXPECT_NE(good.response.body.find("<title>Authorized</title>"), std::string::npos);

    const Answer wrong = login("admin1", "Wrong#pw1", "GetToken");
    EXPECT_EQ(wrong.response.status, 401U);
    EXPECT_EQ(wrong.header("Y-UserName"), "") << "a wrong password looks like an unknown user";
    EXPECT_EQ(wrong.header("Y-Token"), "");
    const Answer unknown = login("nobody1", "Admin#pw1", "GetToken");
    EXPECT_EQ(unknown.response.status, 401U);
    EXPECT_EQ(unknown.header("Y-UserName"), "");
}

TEST_F(LoginTest, ChallengesAreSingleUseShortLivedAndBoundToTheAddress) {
    const HttpRequest first = get("/v2/login", "GetToken");
    const std::string challenge = send("127.0.0.1", first).header("WWW-Authenticate");
    ASSERT_EQ(challenge.rfind("Digest realm=\"Pellin\",nonce=\"", 0), 0U) << challenge;
    HttpRequest answer = get("/v2/login", "GetToken");
    // The digest is computed from the right credentials here and below, so each 401 comes from the
    // address, the delay or the reuse and not from a wrong password.
    answer.fields.emplace_back("Authorization", authorization(challenge, "admin1", "Admin#pw1", "/v2/login"));

    EXPECT_EQ(send("127.0.0.2", answer).response.status, 401U) << "another address";
    const std::string again = send("127.0.0.1", first).header("WWW-Authenticate");
    HttpRequest answerAgain = get("/v2/login", "GetToken");
    answerAgain.fields.emplace_back("Authorization", authorization(again, "admin1", "Admin#pw1", "/v2/login"));
    // The clock stands still otherwise, so the answer is exactly 1.5 s old; a challenge must have
    // run out by then.
    clock.now += 1500ms;
    EXPECT_EQ(send("127.0.0.1", answerAgain).response.status, 401U) << "1.5 s late";

    const std::string fresh = send("127.0.0.1", first).header("WWW-Authenticate");
    HttpRequest ok = get("/v2/login", "GetToken");
    ok.fields.emplace_back("Authorization", authorization(fresh, "admin1", "Admin#pw1", "/v2/login"));
    EXPECT_EQ(send("127.0.0.1", ok).response.status, 200U);
    EXPECT_EQ(send("127.0.0.1", ok).response.status, 401U) << "a replay finds no challenge";
}

TEST_F(LoginTest, RequestsOutsideTheProtocol) {
    struct Case {
        const char* name;
        std::string version;
        std::string yAuth;
        unsigned status;
    };
    // Under v1 the request passes with GetToken alone and is refused once ListUsers is beside it,
    // although the same two commands pass under v2. For an empty Y-Auth, get leaves the header out
    // altogether.
    const Case cases[] = {
        {"v1 with ListUsers", "v1", "ListUsers", 401},
        {"v1 with ListUsers before GetToken", "v1", "ListUsers\tGetToken", 401},
        {"v1 with GetToken", "v1", "GetToken", 200},
        {"no Y-Auth", "v2", "", 401},
        {"unknown command", "v2", "Format:c", 401},
        {"ListUsers then GetToken", "v2", "ListUsers\tGetToken", 200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(login("admin1", "Admin#pw1", c.yAuth, "127.0.0.1", c.version).response.status, c.status) << c.name;
    }
    // process returns false for another method or path: such a request is not taken at all, unlike
    // the refused ones above.
    HttpRequest post = get("/v2/login", "GetToken");
    post.method = "POST";
    EXPECT_FALSE(send("127.0.0.1", post).taken);
    EXPECT_FALSE(send("127.0.0.1", get("/v2/other", "GetToken")).taken);
}

TEST_F(LoginTest, GetSecuredIsAnsweredWithoutAuthenticationInBothPhases) {
    // send is used in place of login, so there is no second round: one request without
    // Authorization must bring the answer. An administrator exists, yet the system is not secured,
    // because no credentials have been set since the reset.
    const Answer first = send("127.0.0.1", get("/v1/login", "GetSecured"));
    EXPECT_EQ(first.response.status, 200U);
    EXPECT_EQ(first.header("Y-Secured"), "false");
    EXPECT_EQ(first.header("Y-UserPresent"), "true");
    HttpRequest second = get("/v2/login", "GetSecured");
    // This digest belongs to no challenge, and GetSecured is answered all the same.
    second.fields.emplace_back("Authorization", "Digest username=\"x\", response=\"0\"");
    EXPECT_EQ(send("127.0.0.1", second).header("Y-Secured"), "false");
}

// Admission: granted by GetToken, lasting 15 minutes from the last authenticated request, revoked
// at once by log-out and by a change of the secured mode; a restart admits nobody.
TEST_F(LoginTest, AnAdmittedAddressExpiresWithItsTokenCopyUnlessRenewed) {
    auto& contract = varnello::messaging::CyberSecurityContract::instance();
    // The first credentials switch the system to secured mode.
    const Answer set = login("admin1", "Admin#pw1",
                             "SetCredentials:viewer1:" + payload("admin1", "Admin#pw1", "Viewer#pw1") + ":Viewer");
    ASSERT_EQ(set.header("Y-CredentialsSet"), "add");
    ASSERT_TRUE(contract.isSecured());
    ASSERT_EQ(login("viewer1", "Viewer#pw1", "GetToken", "10.0.0.7").response.status, 200U);
    EXPECT_TRUE(contract.isIpSecured("10.0.0.7"));
    // Counted from the first login: renewed at 10 minutes, still admitted at 20, gone at 26. That
    // last point is 16 minutes after the renewal, past the 15; without the renewal the address
    // would have been out at 20 already. The sweep runs the expiry, hence one after each step of
    // the clock.
    clock.now += 10min;
    cache.sweep();
    ASSERT_EQ(login("viewer1", "Viewer#pw1", "GetSecured\tGetToken", "10.0.0.7").response.status, 200U);
    clock.now += 10min;
    cache.sweep();
    EXPECT_TRUE(contract.isIpSecured("10.0.0.7")) << "renewed by the second request";
    clock.now += 6min;
    cache.sweep();
    EXPECT_FALSE(contract.isIpSecured("10.0.0.7")) << "15 idle minutes";

    ASSERT_EQ(login("viewer1", "Viewer#pw1", "GetToken", "10.0.0.7").response.status, 200U);
    ASSERT_TRUE(contract.isIpSecured("10.0.0.7"));
    EXPECT_EQ(login("admin1", "Admin#pw1", "EnableUser:viewer1:false").response.status, 200U);
    EXPECT_FALSE(contract.isIpSecured("10.0.0.7")) << "disabling logs the user out";
    // A disabled user with the right password still gets 200; the refusal lies in the missing
    // token and the Y-UserEnabled header, and the address is not admitted.
    const Answer disabled = login("viewer1", "Viewer#pw1", "GetToken", "10.0.0.7");
    EXPECT_EQ(disabled.response.status, 200U);
    EXPECT_EQ(disabled.header("Y-UserEnabled"), "false");
    EXPECT_EQ(disabled.header("Y-Token"), "");
    EXPECT_FALSE(contract.isIpSecured("10.0.0.7"));

    ASSERT_EQ(login("admin1", "Admin#pw1", "GetToken", "10.0.0.8").response.status, 200U);
    ASSERT_TRUE(contract.isIpSecured("10.0.0.8"));
    // Off and on again brings the mode back to where it was, so the lost admission comes from the
    // change itself and not from the mode the system ends in.
    EXPECT_EQ(login("admin1", "Admin#pw1", "SetSecured:false").header("Y-SetSecured"), "ok");
    EXPECT_EQ(login("admin1", "Admin#pw1", "SetSecured:true").header("Y-SetSecured"), "ok");
    EXPECT_FALSE(contract.isIpSecured("10.0.0.8")) << "a change of the secured mode revokes every address";
}

// Logins from many addresses at once, beside the cache's sweeps (which run the expiry check) and the
// commands that change the vault and push notices: each login still gets its own answer.
TEST_F(LoginTest, ConcurrentLoginsSweepsAndPushes) {
    // Expiry is turned on so that the sweeps have password ages to check while the logins run.
    ASSERT_EQ(login("admin1", "Admin#pw1",
                    "EditGlobalSettings:" + payload("admin1", "Admin#pw1", R"({"expiryEnabled":"true","expiry":"30"})"))
                  .response.status,
              200U);
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done) {
            cache.sweep();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> clients;
    // Six clients of ten logins make the 60 expected below. Each has an address of its own, since
    // challenges are bound to the address, and the odd ones send SetSecured:true as well, so that
    // a changing command runs beside the plain logins.
    for (int client = 0; client < 6; ++client) {
        clients.emplace_back([&, client] {
            const std::string ip = "10.1.0." + std::to_string(client);
            for (int i = 0; i < 10; ++i) {
                const std::string command = client % 2 == 0 ? "GetToken" : "SetSecured:true\tGetToken";
                // The clock is not moved in this test, so no challenge can run out however long a
                // thread has to wait, and a missing 200 points to logins disturbing each other.
                if (login("admin1", "Admin#pw1", command, ip).response.status == 200) {
                    ++accepted;
                }
            }
        });
    }
    for (std::thread& thread : clients) {
        thread.join();
    }
    // Set after the clients are joined, so the sweeps go on beside the logins to the end.
    done = true;
    sweeper.join();
    EXPECT_EQ(accepted.load(), 60);
    // pushes is read without its mutex here because the clients and the sweeper have been joined.
    EXPECT_FALSE(pushes.empty());
}

// An expired password still logs in (200) but gets no token and says so; the expiry check logs the
// user's address out and pushes the Expired notice.
TEST_F(LoginTest, AnExpiredUserIsToldAndGetsNoToken) {
    ASSERT_NO_FATAL_FAILURE(addViewerWithExpiry());
    // Admits the address while the password is still valid; without this the later check would
    // find nothing to log out.
    ASSERT_EQ(login("viewer1", "Viewer#pw1", "GetToken", "10.0.0.9").header("Y-Token").size(), 64U);
    // One day past the 30 set by addViewerWithExpiry.
    clock.now += std::chrono::hours(24 * 31);
    const Answer expired = login("viewer1", "Viewer#pw1", "GetToken", "10.0.0.9");
    EXPECT_EQ(expired.response.status, 200U);
    EXPECT_EQ(expired.header("Y-UserExpired"), "true");
    EXPECT_EQ(expired.header("Y-Token"), "");
    // The test calls no sweep itself, so the log-out and the notice must be done by the time the
    // login is answered.
    EXPECT_FALSE(varnello::messaging::CyberSecurityContract::instance().isIpSecured("10.0.0.9"));
    std::lock_guard<std::mutex> lock(pushMutex);
    // The notice is compared as text, so its spacing counts, down to the two spaces before the
    // inner object.
    EXPECT_NE(std::find(pushes.begin(), pushes.end(),
                        "{\"group\" : \"Security\",\"command\" :  {\"id\" : \"Expired\",\"params\": {\"userName\" : "
                        "\"viewer1\" }}}"),
              pushes.end());
}
