#include "simple_http/digest_authenticator.h"

#include <gtest/gtest.h>

#include "CaseName.h"

#include <string>

namespace simple_http {
namespace {

// RFC 2617 §3.5's example.
constexpr const char* rfcChallenge = "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                     "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

digest_authenticator rfcAuthenticator(std::string_view challenge) {
    digest_authenticator a;
    a.challenge = challenge;
    a.username = "Mufasa";
    a.passwd = "Circle Of Life";
    a.uri = "/dir/index.html";
    a.method = "GET";
    a.cnonceSource = [] { return std::string("0a4f113b"); };
    return a;
}

TEST(DigestAuthenticator, AnswersTheRfcExample) {
    digest_authenticator a = rfcAuthenticator(rfcChallenge);
    ASSERT_TRUE(a.generateAuthorization());
    EXPECT_EQ(a.response, "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(a.authorization,
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, algorithm=MD5, "
              "nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(DigestAuthenticator, CountsTheAnswersToItsNonceInEightHexDigits) {
    digest_authenticator a = rfcAuthenticator(rfcChallenge);
    ASSERT_TRUE(a.generateAuthorization());
    EXPECT_EQ(a.nonceCount, "00000001");
    ASSERT_TRUE(a.generateAuthorization());
    EXPECT_EQ(a.nonceCount, "00000002");
    EXPECT_EQ(a.response, "15b6bb427e3fecd23a43cb702ce447d5");
    digest_authenticator another = rfcAuthenticator(rfcChallenge);
    ASSERT_TRUE(another.generateAuthorization());
    EXPECT_EQ(another.nonceCount, "00000001") << "another challenge's nonce starts its own count";
}

struct VariantCase {
    const char* name;
    const char* challenge;
    const char* entity;
    const char* response;
    const char* mustHold;     // in the value
    const char* mustNotHold;  // not in the value
};

const VariantCase variantCases[] = {
    {"without qop", "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"", "",
     "670fd8c2df070c60b045671b8b24ff02", "algorithm=MD5, response=", "nc="},
    {"unquoted qop", "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=auth", "",
     "6629fae49393a05397450978507c4ef1", "qop=auth,", "opaque"},
    {"auth-int with an entity",
     "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=AUTH-INT", "body",
     "f93d61f87864e6c8c6a46b339ad998de", "qop=auth-int,", "qop=auth,"},
    {"auth-int without an entity",
     "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=\"auth-int\"", "",
     "6629fae49393a05397450978507c4ef1", "qop=auth,", "auth-int"},
    {"unknown algorithm is MD5",
     "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=auth, algorithm=SHA-256",
     "", "6629fae49393a05397450978507c4ef1", "algorithm=MD5,", "SHA"},
    {"MD5-sess",
     "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=auth, algorithm=md5-sess",
     "", "8e3825c57e897f5a0dec6c2d4e5059d0", "algorithm=MD5-sess,", "algorithm=MD5,"},
    {"directive names without case and blanks around equals",
     "Digest REALM = \"testrealm@host.com\" , Nonce=dcd98b7102dd2f0e8b11d0f600bfb0c093", "",
     "670fd8c2df070c60b045671b8b24ff02", "realm=\"testrealm@host.com\"", "cnonce"},
};

class DigestVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(DigestVariant, ComputesAndNamesWhatItUsed) {
    const VariantCase& c = GetParam();
    digest_authenticator a = rfcAuthenticator(c.challenge);
    a.entityBody = c.entity;
    ASSERT_TRUE(a.generateAuthorization());
    EXPECT_EQ(a.response, c.response);
    EXPECT_NE(a.authorization.find(c.mustHold), std::string::npos) << a.authorization;
    EXPECT_EQ(a.authorization.find(c.mustNotHold), std::string::npos) << a.authorization;
}

INSTANTIATE_TEST_SUITE_P(Table, DigestVariant, ::testing::ValuesIn(variantCases),
                         caseName<::testing::TestParamInfo<VariantCase>>);

TEST(DigestAuthenticator, RefusesWhatItCannotAnswerSafely) {
    struct Case {
        const char* name;
        const char* challenge;
        const char* username;
    } cases[] = {
        {"no nonce", "Digest realm=\"r\"", "u"},
        {"no realm", "Digest nonce=\"n\"", "u"},
        {"nonce only as the tail of cnonce", "Digest cnonce=\"n\", realm=\"r\"", "u"},
        {"MD5-sess without qop", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess", "u"},
        {"line break in the user name", "Digest realm=\"r\", nonce=\"n\"", "u\r\nX-Injected: 1"},
        {"control character in the realm", "Digest realm=\"r\x01\", nonce=\"n\"", "u"},
        {"unterminated quote", "Digest realm=\"r, nonce=\"n", "u"},
    };
    for (const Case& c : cases) {
        digest_authenticator a = rfcAuthenticator(c.challenge);
        a.username = c.username;
        a.authorization = "untouched";
        EXPECT_FALSE(a.generateAuthorization()) << c.name;
        EXPECT_EQ(a.authorization, "untouched") << c.name;
        EXPECT_TRUE(a.generateResponse().empty()) << c.name;
    }
}

TEST(DigestAuthenticator, EscapesQuotesAndBackslashesInQuotedValues) {
    digest_authenticator a = rfcAuthenticator(R"(Digest realm="a \"b\" \\ c", nonce="n,1")");
    a.username = R"(us"er\)";
    ASSERT_TRUE(a.generateAuthorization());
    EXPECT_EQ(a.realm, R"(a "b" \ c)");
    EXPECT_EQ(a.nonce, "n,1") << "a comma inside quotes belongs to the value";
    EXPECT_NE(a.authorization.find(R"(username="us\"er\\")"), std::string::npos) << a.authorization;
    EXPECT_NE(a.authorization.find(R"(realm="a \"b\" \\ c")"), std::string::npos) << a.authorization;
    // What the value says reads back as what was hashed.
    std::string user;
    ASSERT_TRUE(a.findSection("username", user, a.authorization));
    EXPECT_EQ(user, R"(us"er\)");
}

TEST(DigestAuthenticator, DrawsARandomClientNonce) {
    digest_authenticator a = rfcAuthenticator(rfcChallenge);
    a.cnonceSource = nullptr;
    ASSERT_TRUE(a.generateAuthorization());
    const std::string first = a.cnonce;
    ASSERT_TRUE(a.generateAuthorization());
    EXPECT_NE(a.cnonce, first);
    for (int i = 0; i < 200; ++i) {
        const std::string c = randomCnonce();
        ASSERT_GE(c.size(), 8u);
        ASSERT_LE(c.size(), 32u);
        EXPECT_EQ(c.find_first_not_of("0123456789abcdef"), std::string::npos) << c;
    }
}

TEST(DigestAuthenticator, LoginHandlerLookupsAndResponseWithoutQop) {
    digest_authenticator a;
    const std::string answer = "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                               "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                               "response=\"670fd8c2df070c60b045671b8b24ff02\"";
    std::string user, uri, response;
    ASSERT_TRUE(a.findSection("username", user, answer));
    ASSERT_TRUE(a.findSection("uri", uri, answer));
    ASSERT_TRUE(a.findSection("response", response, answer));
    std::string untouched = "kept";
    EXPECT_FALSE(a.findSection("opaque", untouched, answer));
    EXPECT_EQ(untouched, "kept");

    const std::string challenge = "Digest realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"";
    a.challenge = challenge;
    a.username = user;
    a.passwd = "Circle Of Life";
    a.method = "GET";
    a.uri = uri;
    EXPECT_EQ(a.generateResponse(), response);
    a.passwd = "wrong";
    EXPECT_NE(a.generateResponse(), response);
}

TEST(AuthChallenges, ReadsEveryChallengeOfAValue) {
    const std::string value =
        "Negotiate abc+/9==, Basic realm=\"cam\", Digest realm=\"cam, 2\", nonce=abc, qop=\"auth\"";
    const std::vector<auth_challenge> challenges = parseChallenges(value);
    ASSERT_EQ(challenges.size(), 3u);
    EXPECT_EQ(challenges[0].scheme, "Negotiate");
    EXPECT_EQ(challenges[0].token68, "abc+/9==");
    EXPECT_TRUE(challenges[0].params.empty());
    EXPECT_EQ(challenges[1].scheme, "Basic");
    ASSERT_EQ(challenges[1].params.size(), 1u);
    EXPECT_EQ(challenges[1].params[0].value, "cam");
    EXPECT_EQ(challenges[2].scheme, "Digest");
    ASSERT_EQ(challenges[2].params.size(), 3u);
    EXPECT_EQ(challenges[2].params[0].value, "cam, 2");
    EXPECT_EQ(challenges[2].params[1].value, "abc");
    EXPECT_EQ(challenges[2].params[2].value, "auth");
    EXPECT_EQ(value.substr(challenges[2].begin, challenges[2].end - challenges[2].begin),
              "Digest realm=\"cam, 2\", nonce=abc, qop=\"auth\"");
}

TEST(BasicAuthorization, IsBase64OfUserColonPassword) {
    struct Case {
        const char* user;
        const char* passwd;
        const char* value;
    } cases[] = {
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"f", "", "Basic Zjo="},
        {"fo", "", "Basic Zm86"},
        {"foo", "", "Basic Zm9vOg=="},
        {"", "", "Basic Og=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(basicAuthorization(c.user, c.passwd), c.value) << c.user;
    }
    const std::string longUser(100, 'u');
    EXPECT_EQ(basicAuthorization(longUser, "p").find('\n'), std::string::npos) << "no line breaks";
}

}  // namespace
}  // namespace simple_http
