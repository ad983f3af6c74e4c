// The API on a real HTTP server (a port the system chose) against curl --digest and python3
// http.client with hashlib and openssl enc.

#include <cstdio>
#include <regex>

#include <settings_manager/SettingsManager.h>

#include "HandlerFixture.h"
#include "testing/TreePath.h"

using namespace http_test;

namespace {

// Runs a shell command and returns its output with stderr mixed in, so a tool's error message
// shows up in the failed comparison. The exit status is dropped, and a pipe that cannot be opened
// gives an empty string.
std::string run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[1024];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return out;
}

}  // namespace

class SecurityApiPeerTest : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        varnello::SettingsManager settings;
        settings.set("HttpSecurity.Port", 0);
        server = createInstance(settings, vaultPath, [](const std::string&) { return true; });
        ASSERT_TRUE(server->start());
        // The setting asked for port 0, so the real number is known only once start() has
        // succeeded.
        port = std::to_string(server->port());
    }
    void TearDown() override {
        // The server works on the fixture's vault, so it is let go before the base class tears
        // down.
        server.reset();
        HandlerFixture::TearDown();
    }

    // The headers of both curl requests, and the last status.
    std::string curl(const std::string& user, const std::string& yAuth, const std::string& target) {
        // With --digest curl first asks without a password, gets the challenge and repeats the
        // request, so two header blocks are printed. The arguments stand in single quotes for the
        // shell and may not contain one themselves.
        return run("curl -s -m 10 -o /dev/null -D - --digest -u '" + user + "' -H 'Y-Auth: " + yAuth +
                   "' http://127.0.0.1:" + port + target);
    }
    static std::string lastStatus(const std::string& headers) {
        // The search runs from the end to skip the 401 of the challenge; 9 is the length of
        // "HTTP/1.1 ", and the three digits follow.
        const std::size_t at = headers.rfind("HTTP/1.1 ");
        return at == std::string::npos ? "" : headers.substr(at + 9, 3);
    }

    std::shared_ptr<PellinHttpServer> server;
    std::string port;
};

TEST_F(SecurityApiPeerTest, CurlDigestLogins) {
    const std::string good = curl("admin1:Admin#pw1", "GetToken", "/v2/login");
    EXPECT_EQ(lastStatus(good), "200") << good;
    EXPECT_TRUE(std::regex_search(good, std::regex("Y-Token: [0-9a-f]{64}\r\n"))) << good;
    const std::string wrong = curl("admin1:Wrong#pw1", "GetToken", "/v2/login");
    EXPECT_EQ(lastStatus(wrong), "401") << wrong;
    // A failed login must not confirm the user name in its headers.
    EXPECT_EQ(wrong.find("Y-UserName"), std::string::npos) << wrong;
    // The password is right here, so the 401 comes from sending ListUsers to the v1 path.
    const std::string v1 = curl("admin1:Admin#pw1", "ListUsers", "/v1/login");
    EXPECT_EQ(lastStatus(v1), "401") << v1;
    const std::string tab = curl("admin1:Admin#pw1", "ListUsers\tGetToken", "/v2/login");
    EXPECT_EQ(lastStatus(tab), "200") << tab;
    EXPECT_NE(tab.find("Y-UserList: "), std::string::npos) << "the TAB separates two commands";
}

TEST_F(SecurityApiPeerTest, PythonSequencesAndOpensslPayloads) {
    const std::string script = varnello::test_support::treePath(VARNELLO_SECURITY_PEER);
    // Both scripts' printouts are compared whole, so a Python traceback fails the test as well.
    // The replay line expects an answer that was accepted once to be refused the second time.
    EXPECT_EQ(run("/usr/bin/python3 " + script + " sequences " + port),
              "other address 401\nfirst answer 200 64\nreplay 401\n");
    EXPECT_EQ(run("/usr/bin/python3 " + script + " commands " + port),
              "SetCredentials 200 add\n"
              "ListUsers 200 ['admin1', 'editor1'] ['enabled', 'startDate', 'userType']\n"
              "EditGlobalSettings 200\n"
              "GetGlobalSettings 200 90 true\n"
              "editor 200 Editor\n");
}
