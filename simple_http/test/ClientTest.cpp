#include "simple_http/basic_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

#include "CaseName.h"
#include "ClientSupport.h"

namespace simple_http {
namespace {

using namespace testing_support;
namespace http = boost::beast::http;

// The peer's checks are proved by an independent client before the client under test relies on them.
TEST(Peer, CurlsDigestAndBasicPassOnlyWithThePassword) {
    HttpPeer peer({"user:admin", "pass:pw"});
    struct Case {
        const char* options;
        const char* path;
        const char* code;
    } cases[] = {
        {"--digest -u admin:pw", "/digest/a?qop=auth", "200"}, {"--digest -u admin:pw", "/digest/a?qop=none", "200"},
        {"--digest -u admin:wrong", "/digest/a", "401"},       {"--basic -u admin:pw", "/basic/a", "200"},
        {"--basic -u admin:wrong", "/basic/a", "401"},         {"--basic -u admin:pw", "/digest/a", "401"},
    };
    for (const Case& c : cases) {
        const std::string code = readCommandOutput(std::string("curl -s -m 5 -o /dev/null -w '%{http_code}' ") +
                                                   c.options + " '" + peer.origin() + c.path + "'");
        EXPECT_EQ(code, c.code) << c.options << " " << c.path;
    }
}

TEST(Client, GetSendsHostWithPortUserAgentAndNoBodyFields) {
    HttpPeer peer;
    const Outcome got = perform(peer.origin() + "/ok?x=1#fragment");
    Call post;
    post.method = http::verb::post;
    post.contentType = "text/plain";
    const Outcome posted = perform(peer.origin() + "/ok", post);
    const std::vector<Record> records = peer.records();
    EXPECT_EQ(got.responses, 1);
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, "ok");
    EXPECT_EQ(posted.status, 200u);
    ASSERT_EQ(records.size(), 2u);
    const Record& get = records[0];
    EXPECT_EQ(get.at("method"), "GET");
    EXPECT_EQ(get.at("target"), "/ok?x=1") << "the fragment is not sent";
    EXPECT_EQ(get.at("host"), "127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(get.at("user-agent"), "simple-beast-client/1.2");
    EXPECT_EQ(get.at("content-type"), "-");
    EXPECT_EQ(get.at("content-length"), "-");
    EXPECT_EQ(get.at("authorization"), "");
    EXPECT_EQ(records[1].at("method"), "POST");
    EXPECT_EQ(records[1].at("content-type"), "text/plain");
    EXPECT_EQ(records[1].at("content-length"), "0");
}

TEST(Client, DeliversStatusReasonAndBodyAsTheyCame) {
    HttpPeer peer;
    const Outcome notFound = perform(peer.origin() + "/status/404");
    const Outcome bare = perform(peer.origin() + "/status/404-noreason");
    const Outcome toEof = perform(peer.origin() + "/eofbody");
    EXPECT_EQ(notFound.status, 404u);
    EXPECT_EQ(notFound.reason, "Not Found");
    EXPECT_EQ(notFound.body, "status");
    EXPECT_EQ(bare.status, 404u);
    EXPECT_EQ(bare.reason, "Not Found") << "without a reason phrase the response gives the standard one";
    EXPECT_EQ(toEof.status, 200u);
    EXPECT_EQ(toEof.body, "to the end");
    for (const Outcome* o : {&notFound, &bare, &toEof}) {
        EXPECT_EQ(o->responses, 1);
        EXPECT_EQ(o->failures, 0);
    }
}

struct AuthCase {
    const char* name;
    const char* path;
    const char* user;  // on the client (nullptr: in the URL text instead)
    const char* passwd;
    bool basicUpFront;
    unsigned status;
    const char* verdicts;  // the peer's, request by request
    const char* scheme;    // of the last Authorization sent
    bool sameConnection;   // the retry went over the first connection
};

const AuthCase authCases[] = {
    {"basic challenge", "/basic/a", "admin", "pw", false, 200, "none ok", "Basic", true},
    {"basic up front", "/basic/a", "admin", "pw", true, 200, "ok", "Basic", true},
    {"digest qop auth", "/digest/a?qop=auth", "admin", "pw", false, 200, "none ok", "Digest", true},
    {"digest without qop", "/digest/a?qop=none", "admin", "pw", false, 200, "none ok", "Digest", true},
    {"digest MD5-sess", "/digest/a?algo=MD5-sess", "admin", "pw", false, 200, "none ok", "Digest", true},
    {"digest offered after basic", "/digest/a?offer=basic-first", "admin", "pw", false, 200, "none ok", "Digest", true},
    {"basic up front then digest is one try", "/digest/a", "admin", "pw", true, 401, "bad", "Basic", true},
    {"wrong password is one retry", "/digest/a", "admin", "wrong", false, 401, "none bad", "Digest", true},
    {"no credentials", "/digest/a", "", "", false, 401, "none", "", true},
    {"credentials from the url text", "/digest/a", nullptr, nullptr, false, 200, "none ok", "Digest", true},
    {"retry after connection close", "/digest/a?close=1", "admin", "pw", false, 200, "none ok", "Digest", false},
    {"basic retry after connection close", "/basic/a?close=1", "admin", "pw", false, 200, "none ok", "Basic", false},
};

class Authentication : public ::testing::TestWithParam<AuthCase> {};

TEST_P(Authentication, AnswersTheChallengeOnce) {
    const AuthCase& c = GetParam();
    HttpPeer peer({"user:admin", "pass:pw"});
    Call call;
    call.basicUpFront = c.basicUpFront;
    std::string text = peer.origin() + c.path;
    if (c.user == nullptr) {
        text = "http://ad%6din:pw@127.0.0.1:" + std::to_string(peer.port()) + c.path;
    } else {
        call.user = c.user;
        call.passwd = c.passwd;
    }
    const Outcome out = perform(text, call);
    const std::vector<Record> records = peer.records();
    EXPECT_EQ(out.responses, 1);
    EXPECT_EQ(out.failures, 0) << out.message;
    EXPECT_EQ(out.status, c.status);
    std::string verdicts;
    for (const Record& r : records) {
        verdicts += (verdicts.empty() ? "" : " ") + r.at("auth");
    }
    EXPECT_EQ(verdicts, c.verdicts);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(out.authorization.substr(0, out.authorization.find(' ')), c.scheme) << out.authorization;
    EXPECT_EQ(records.front().at("conn") == records.back().at("conn"), c.sameConnection);
}

INSTANTIATE_TEST_SUITE_P(Table, Authentication, ::testing::ValuesIn(authCases),
                         caseName<::testing::TestParamInfo<AuthCase>>);

struct RedirectCase {
    const char* name;
    std::string path;  // on the first peer; OTHER stands for the second peer's origin
    int redirects;
    unsigned status;
    std::size_t requests;  // at the first peer
    const char* lastTarget;
};

const RedirectCase redirectCases[] = {
    {"relative location", "/redirect/301?to=/ok", 1, 200, 2, "/ok"},
    {"relative to the path", "/redirect/302/x?to=..%2F..%2Fok", 1, 200, 2, "/ok"},
    {"307", "/redirect/307?to=%2Fstatus%2F404", 1, 404, 2, "/status/404"},
    {"no budget", "/redirect/301?to=/ok", 0, 301, 1, "/redirect/301?to=/ok"},
    {"303 is not followed", "/redirect/303?to=/ok", 3, 303, 1, "/redirect/303?to=/ok"},
    {"308 is not followed", "/redirect/308?to=/ok", 3, 308, 1, "/redirect/308?to=/ok"},
    {"a loop ends with the budget", "/loop", 3, 302, 4, "/loop"},
};

class Redirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(Redirect, FollowsWithinTheBudgetOverTheKeptConnection) {
    const RedirectCase& c = GetParam();
    HttpPeer peer;
    Call call;
    call.redirects = c.redirects;
    const Outcome out = perform(peer.origin() + c.path, call);
    const std::vector<Record> records = peer.records();
    EXPECT_EQ(out.responses, 1);
    EXPECT_EQ(out.status, c.status);
    ASSERT_EQ(records.size(), c.requests);
    EXPECT_EQ(records.back().at("target"), c.lastTarget);
    EXPECT_EQ(records.back().at("conn"), records.front().at("conn"));
}

INSTANTIATE_TEST_SUITE_P(Table, Redirect, ::testing::ValuesIn(redirectCases),
                         caseName<::testing::TestParamInfo<RedirectCase>>);

TEST(Client, CredentialsStayWithTheirOrigin) {
    HttpPeer first({"user:admin", "pass:pw"});
    HttpPeer second({"user:admin", "pass:pw"});
    const std::string port = std::to_string(first.port());
    Call call;
    call.redirects = 3;
    call.user = "admin";
    call.passwd = "pw";
    call.basicUpFront = true;
    // To another port, to another host name of the same address, and back to the first origin.
    const Outcome elsewhere = perform(first.origin() + "/redirect/302?to=" + second.origin() + "/basic/x", call);
    const Outcome byName = perform(first.origin() + "/redirect/302?to=http://localhost:" + port + "/basic/y", call);
    const Outcome back = perform(first.origin() + "/redirect/302?to=" + second.origin() + "/redirect/301%3Fto%3D" +
                                     first.origin() + "/basic/z",
                                 call);
    const std::vector<Record> atFirst = first.records();
    const std::vector<Record> atSecond = second.records();
    EXPECT_EQ(elsewhere.status, 401u) << "the other origin gets no credentials, not even to its challenge";
    EXPECT_EQ(byName.status, 401u);
    EXPECT_EQ(back.status, 200u);
    for (const Record& r : atSecond) {
        EXPECT_EQ(r.at("authorization"), "") << r.at("target");
    }
    for (const Record& r : atFirst) {
        if (r.at("target").rfind("/basic/y", 0) == 0) {
            EXPECT_EQ(r.at("authorization"), "") << "localhost is another host";
            EXPECT_EQ(r.at("host"), "localhost:" + port);
        }
        if (r.at("target") == "/basic/z") {
            EXPECT_EQ(r.at("auth"), "ok") << "back at the origin the credentials serve again";
        }
    }
}

struct FailureCase {
    const char* name;
    const char* path;
    int timeoutMs;
    fail_reason why;
    const char* message;  // how the message begins
    bool emptyRequest;    // a time-out reports an empty request
};

const FailureCase failureCases[] = {
    {"header over 8 KiB", "/bigheader", 3000, fail_reason::read_failed, "Error in response header: ", false},
    // A length over the limit is refused with the header already.
    {"length over 8 MiB", "/bigbody", 3000, fail_reason::read_failed, "Error in response header: body limit exceeded",
     false},
    {"body to the end over 8 MiB", "/bigeofbody", 3000, fail_reason::read_failed,
     "Error reading response: body limit exceeded", false},
    {"stall before the header", "/stall-header", 1000, fail_reason::timed_out, "Transfer timeout during header", true},
    {"stall in the body", "/stall-body", 1000, fail_reason::timed_out, "Transfer timeout during contents", true},
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, IsReportedOnceWithItsStage) {
    const FailureCase& c = GetParam();
    HttpPeer peer;
    Call call;
    call.timeoutMs = c.timeoutMs;
    const Outcome out = perform(peer.origin() + c.path, call);
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.responses, 0);
    EXPECT_EQ(out.why, c.why);
    EXPECT_EQ(out.message.rfind(c.message, 0), 0u) << out.message;
    EXPECT_EQ(out.failedTarget.empty(), c.emptyRequest);
}

INSTANTIATE_TEST_SUITE_P(Table, Failure, ::testing::ValuesIn(failureCases),
                         caseName<::testing::TestParamInfo<FailureCase>>);

TEST(Client, UnsupportedSchemesSendNothing) {
    for (const char* text : {"ftp://127.0.0.1/pub", "rtsp://127.0.0.1:554/s", "http://127.0.0.1/a b"}) {
        const Outcome out = perform(text);
        EXPECT_EQ(out.failures, 1) << text;
        EXPECT_EQ(out.why, fail_reason::unsupported_scheme) << text;
        EXPECT_EQ(out.message, "Error unsupported scheme.") << text;
        EXPECT_EQ(out.failedStatus, 200u);
        EXPECT_EQ(out.failedFields, 0u);
    }
}

TEST(Client, AFailureTextNeverHoldsThePassword) {
    HttpPeer peer;
    const int closedPort = peer.port();
    peer.records();  // the peer is gone: its port refuses
    const Outcome out = perform("http://admin:s3cr3t@127.0.0.1:" + std::to_string(closedPort) + "/s3cr3t");
    EXPECT_EQ(out.why, fail_reason::connect_failed);
    EXPECT_EQ(out.message.rfind("Error connecting: ", 0), 0u) << out.message;
    EXPECT_EQ(out.message.find("s3cr3t"), std::string::npos);
}

TEST(Client, ThrowsForAnUnknownMethodAndAClientNotShared) {
    boost::asio::io_context io;
    auto shared = std::make_shared<basic_client>(io, nullptr, 1000);
    EXPECT_THROW(shared->performRequest(url("http://127.0.0.1:9/"), http::verb::unknown, {}, "", 0, false, 11),
                 std::invalid_argument);
    basic_client alone(io, nullptr, 1000);
    EXPECT_THROW(alone.performRequest(url("http://127.0.0.1:9/"), http::verb::get, {}, "", 0, false, 11),
                 std::bad_weak_ptr);
}

// As the rules' network action and the ONVIF activation call it: 3000 ms, GET, no redirect, the
// loop run for 2 s, then the client dropped whether the request ended or not.
TEST(Callers, NetworkActionAndActivationRunTheLoopTwoSecondsThenDropTheClient) {
    HttpPeer peer;
    for (const char* path : {"/ok", "/stall-header"}) {
        Outcome out;
        boost::asio::io_context io;
        {
            auto client = makeClient(io, out, 3000);
            client->performRequest(url(peer.origin() + path), http::verb::get, {}, "", 0, false, 11);
        }
        io.run_for(std::chrono::seconds(2));
        if (std::string(path) == "/ok") {
            // A loaded machine may answer later than the callers wait: this checks the answer, not the time.
            for (int i = 0; i < 6 && !io.stopped(); ++i) {
                io.run_for(std::chrono::seconds(2));
            }
            EXPECT_EQ(out.responses, 1);
            EXPECT_EQ(out.status, 200u);
        } else {
            EXPECT_EQ(out.responses + out.failures, 0) << "the peer stalls 3 s: nothing within the 2 s";
        }
    }  // the loop and what is still pending in it go here, unreported
}

// As the camera drivers' pool calls it: 1000 ms, the URL's credentials replaced by the camera's,
// the loop run until it has no work.
TEST(Callers, CameraPoolWithRepointedCredentials) {
    HttpPeer peer({"user:cam", "pass:secret"});
    url target("http://wrong:wrong@127.0.0.1:" + std::to_string(peer.port()) + "/digest/ptz?qop=auth");
    {
        std::string user = "cam";
        std::string passwd = "secret";
        target.setUser(user);
        target.setPasswd(passwd);
    }
    Call call;
    call.timeoutMs = 1000;
    const url copy = target;
    const Outcome out = perform(copy, call);
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(out.body, "digest ok");
}

std::size_t threadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A host written as an address is used as it stands: no resolver thread starts for the request.
// A name still goes through the resolver, which starts its thread at once.
TEST(Client, AnAddressStartsNoResolverThreadAndANameStillResolves) {
    HttpPeer peer;
    const struct {
        const char* host;
        bool resolves;
    } cases[] = {{"127.0.0.1", false}, {"localhost", true}};
    for (const auto& c : cases) {
        boost::asio::io_context io;
        Outcome out;
        auto client = makeClient(io, out, 3000);
        const std::size_t before = threadCount();
        client->performRequest(url("http://" + std::string(c.host) + ":" + std::to_string(peer.port()) + "/ok"),
                               http::verb::get, {}, "", 0, false, 11);
        EXPECT_EQ(threadCount() > before, c.resolves) << c.host;
        io.run_for(std::chrono::seconds(15));
        EXPECT_EQ(out.responses, 1) << c.host;
        EXPECT_EQ(out.status, 200u) << c.host;
    }
}

TEST(Client, ASecondRequestOnAnEndedClientCallsNoHandler) {
    HttpPeer peer;
    Outcome out;
    boost::asio::io_context io;
    auto client = makeClient(io, out, 3000);
    client->performRequest(url(peer.origin() + "/ok"), http::verb::get, {}, "", 0, false, 11);
    io.run_for(std::chrono::seconds(10));
    EXPECT_EQ(client->state(), client_state::finished);
    io.restart();
    client->performRequest(url(peer.origin() + "/status/404"), http::verb::get, {}, "", 0, false, 11);
    io.run_for(std::chrono::seconds(10));
    EXPECT_EQ(out.responses, 1);
    EXPECT_EQ(out.status, 200u);
    EXPECT_EQ(out.failures, 0);
}

}  // namespace
}  // namespace simple_http
