#include "decision.h"
#include "stage_deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CaseName.h"

namespace simple_http {
namespace {

using step = decision::step;

struct DecisionCase {
    const char* name;
    unsigned status;
    const char* challenges;  // WWW-Authenticate values, one a line
    const char* location;    // nullptr: no Location field
    bool hasAuthorization;
    int redirectsLeft;
    const char* user;
    step expected;
    const char* authorizationStart;  // retry: how the value begins
    const char* next;                // follow: where to
    bool sameOrigin;
};

const DecisionCase decisionCases[] = {
    {"basic challenge", 401, "Basic realm=\"cam\"", nullptr, false, 0, "admin", step::retry, "Basic YWRtaW46cHc=", "",
     false},
    {"basic then digest in two fields", 401, "Basic realm=\"cam\"\nDigest realm=\"cam\", nonce=\"n1\"", nullptr, false,
     0, "admin", step::retry, "Digest username=\"admin\", realm=\"cam\", nonce=\"n1\"", "", false},
    {"basic then digest in one field", 401, "Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"n1\", qop=auth",
     nullptr, false, 0, "admin", step::retry, "Digest username=\"admin\"", "", false},
    {"digest named in a basic realm", 401, "Basic realm=\"digest camera\"", nullptr, false, 0, "admin", step::retry,
     "Basic ", "", false},
    {"digest with SHA-256 first, MD5 second", 401,
     "Digest realm=\"cam\", nonce=\"sha\", algorithm=SHA-256\nDigest realm=\"cam\", nonce=\"md5\", algorithm=MD5",
     nullptr, false, 0, "admin", step::retry, "Digest username=\"admin\", realm=\"cam\", nonce=\"md5\"", "", false},
    {"no challenge", 401, "", nullptr, false, 0, "admin", step::deliver, "", "", false},
    {"unknown scheme only", 401, "Negotiate abc==", nullptr, false, 0, "admin", step::deliver, "", "", false},
    {"digest without nonce is no basic", 401, "Digest realm=\"cam\"", nullptr, false, 0, "admin", step::deliver, "", "",
     false},
    {"second 401", 401, "Basic realm=\"cam\"", nullptr, true, 0, "admin", step::deliver, "", "", false},
    {"no credentials", 401, "Basic realm=\"cam\"", nullptr, false, 0, "", step::deliver, "", "", false},
    {"301 followed", 301, "", "http://192.0.2.1:8080/next", false, 1, "admin", step::follow, "",
     "http://192.0.2.1:8080/next", true},
    {"302 followed", 302, "", "/next?a=1", false, 1, "admin", step::follow, "", "http://192.0.2.1:8080/next?a=1", true},
    {"307 relative to the path", 307, "", "other", false, 1, "admin", step::follow, "",
     "http://192.0.2.1:8080/dir/other", true},
    {"other host", 302, "", "http://evil.example/x", false, 1, "admin", step::follow, "", "http://evil.example/x",
     false},
    {"other scheme", 302, "", "https://192.0.2.1:8080/x", false, 1, "admin", step::follow, "",
     "https://192.0.2.1:8080/x", false},
    {"other port", 302, "", "//192.0.2.1:8081/x", false, 1, "admin", step::follow, "", "http://192.0.2.1:8081/x",
     false},
    {"303 delivered", 303, "", "/next", false, 1, "admin", step::deliver, "", "", false},
    {"308 delivered", 308, "", "/next", false, 1, "admin", step::deliver, "", "", false},
    {"no budget", 301, "", "/next", false, 0, "admin", step::deliver, "", "", false},
    {"no location", 301, "", nullptr, false, 1, "admin", step::deliver, "", "", false},
    {"unusable location", 301, "", "http://192.0.2.1/a b", false, 1, "admin", step::deliver, "", "", false},
    {"ok", 200, "Basic realm=\"cam\"", "/next", false, 1, "admin", step::deliver, "", "", false},
};

class Decide : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decide, TakesTheStepTheResponseCallsFor) {
    const DecisionCase& c = GetParam();
    exchange_facts exchange;
    exchange.current = url("http://192.0.2.1:8080/dir/page");
    exchange.method = "GET";
    exchange.target = "/dir/page";
    exchange.hasAuthorization = c.hasAuthorization;
    exchange.redirectsLeft = c.redirectsLeft;
    exchange.user = c.user;
    exchange.passwd = *c.user != '\0' ? "pw" : "";
    response_facts response;
    response.status = c.status;
    std::string values = c.challenges;
    for (std::size_t start = 0; start < values.size();) {
        const std::size_t end = std::min(values.find('\n', start), values.size());
        response.challenges.push_back(values.substr(start, end - start));
        start = end + 1;
    }
    response.hasLocation = c.location != nullptr;
    response.location = c.location != nullptr ? c.location : "";

    const decision d = decide(exchange, response, [] { return std::string("0a4f113b"); });
    ASSERT_EQ(d.next, c.expected);
    if (c.expected == step::retry) {
        EXPECT_EQ(d.authorization.rfind(c.authorizationStart, 0), 0u) << d.authorization;
        EXPECT_EQ(d.authorization.find_first_of("\r\n"), std::string::npos);
    }
    if (c.expected == step::follow) {
        const url expected(c.next);
        EXPECT_EQ(d.location.scheme(), expected.scheme());
        EXPECT_EQ(d.location.host(), expected.host());
        EXPECT_EQ(d.location.port(), expected.port());
        EXPECT_EQ(d.location.target(), expected.target());
        EXPECT_EQ(d.sameOrigin, c.sameOrigin);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Decide, ::testing::ValuesIn(decisionCases),
                         caseName<::testing::TestParamInfo<DecisionCase>>);

TEST(StageDeadline, OnlyTheWaitOfTheCurrentStageFailsTheRequest) {
    stage_deadline deadline;
    const std::uint64_t header = deadline.arm(client_state::header);
    EXPECT_TRUE(deadline.fails(header));
    EXPECT_EQ(stageText(deadline.stage()), "header");
    // A 401 came and the retry re-armed for its request while the header's wait had run out.
    const std::uint64_t retry = deadline.arm(client_state::request);
    EXPECT_FALSE(deadline.fails(header));
    EXPECT_TRUE(deadline.fails(retry));
    EXPECT_EQ(stageText(deadline.stage()), "request");
    deadline.finish();
    EXPECT_FALSE(deadline.fails(retry));
    EXPECT_EQ(stageText(deadline.stage()), "");
}

}  // namespace
}  // namespace simple_http
