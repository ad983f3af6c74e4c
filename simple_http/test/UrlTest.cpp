#include "simple_http/url.h"

#include <gtest/gtest.h>

#include "CaseName.h"

#include <cctype>
#include <string>

namespace simple_http {
namespace {

struct PartsCase {
    const char* name;
    const char* text;
    const char* scheme;
    const char* user;
    const char* passwd;
    const char* host;
    const char* port;
    const char* target;
    const char* path;
    const char* query;
};

// Each row: what a request made from the text resolves, connects to and writes in its request line.
const PartsCase partsCases[] = {
    {"plain", "http://192.0.2.10/onvif/device_service", "http", "", "", "192.0.2.10", "80", "/onvif/device_service",
     "/onvif/device_service", ""},
    {"port query fragment", "https://192.0.2.5:8443/a/b?x=1#frag", "https", "", "", "192.0.2.5", "8443", "/a/b?x=1",
     "/a/b", "x=1"},
    {"fragment holding a question mark", "http://192.0.2.1/x#a?b", "http", "", "", "192.0.2.1", "80", "/x", "/x", ""},
    {"no path", "https://192.0.2.1", "https", "", "", "192.0.2.1", "443", "/", "", ""},
    {"ftp keeps its default port", "ftp://192.0.2.1/pub", "ftp", "", "", "192.0.2.1", "21", "/pub", "/pub", ""},
    {"no scheme", "192.0.2.10", "http", "", "", "192.0.2.10", "80", "/", "", ""},
    {"short host", "http://h/x", "http", "", "", "h", "80", "/x", "/x", ""},
    {"scheme in capitals", "HTTP://h/x", "http", "", "", "h", "80", "/x", "/x", ""},
    {"other scheme", "rtsp://h:554/s", "rtsp", "", "", "h", "554", "/s", "/s", ""},
    {"query right after host", "http://h?q=1", "http", "", "", "h", "80", "/?q=1", "", "q=1"},
    {"empty query kept", "http://h/p?", "http", "", "", "h", "80", "/p?", "/p", ""},
    {"empty port is the default", "http://192.0.2.1:/x", "http", "", "", "192.0.2.1", "80", "/x", "/x", ""},
    {"IPv6", "http://[fe80::1]/x", "http", "", "", "fe80::1", "80", "/x", "/x", ""},
    {"IPv6 with port", "http://[2001:db8::5]:8080", "http", "", "", "2001:db8::5", "8080", "/", "", ""},
    {"user and password", "http://admin:secret@192.0.2.1/x", "http", "admin", "secret", "192.0.2.1", "80", "/x", "/x",
     ""},
    {"at sign in the path", "http://a/b@evil.example/x", "http", "", "", "a", "80", "/b@evil.example/x",
     "/b@evil.example/x", ""},
    {"one-letter user", "http://a:pw@192.0.2.1/", "http", "a", "pw", "192.0.2.1", "80", "/", "/", ""},
    {"password holding colon and at", "http://u:p:a@b@192.0.2.1/", "http", "u", "p:a@b", "192.0.2.1", "80", "/", "/",
     ""},
    {"user without password", "http://u@192.0.2.1/", "http", "u", "", "192.0.2.1", "80", "/", "/", ""},
    {"percent-decoded credentials", "http://us%65r:p%40ss%2@h/", "http", "user", "p@ss%2", "h", "80", "/", "/", ""},
    {"bare path has no host", "/hit?id=1", "", "", "", "", "", "/hit?id=1", "/hit", "id=1"},
};

class UrlParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(UrlParts, SplitAsTheRequestUsesThem) {
    const PartsCase& c = GetParam();
    const url parsed(c.text);
    EXPECT_EQ(parsed.scheme(), c.scheme);
    EXPECT_EQ(parsed.user(), c.user);
    EXPECT_EQ(parsed.passwd(), c.passwd);
    EXPECT_EQ(parsed.host(), c.host);
    EXPECT_EQ(parsed.port(), c.port);
    EXPECT_EQ(parsed.target(), c.target);
    EXPECT_EQ(parsed.path(), c.path);
    EXPECT_EQ(parsed.query(), c.query);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlParts, ::testing::ValuesIn(partsCases),
                         caseName<::testing::TestParamInfo<PartsCase>>);

// None of these may give a host to connect to, or reach a request line.
TEST(Url, TextsThatAreNoMatchLeaveEveryPartEmpty) {
    const char* texts[] = {
        "",
        "http://192.0.2.1/a b",
        "http://192.0.2.1/a\tb",
        "http://192.0.2.1/a\r\nX-Injected: 1",
        "http://192.0.2.1/a\x7f",
        "http://192.0.2.1:8080x/",
        "http://192.0.2.1:0/",
        "http://192.0.2.1:65536/",
        "http://192.0.2.1:999999999999999999999/",
        "http:///x",
        "http://u:p@/x",
        "http://[fe80::1/x",
        "http://[]/x",
        "http://[fe80::1]x/",
        "http://[zz::1]/",
        "http://a]b/",
    };
    for (const char* text : texts) {
        const url parsed(text);
        EXPECT_FALSE(parsed.valid()) << text;
        EXPECT_EQ(parsed.host(), "") << text;
        EXPECT_EQ(parsed.scheme(), "") << text;
        EXPECT_EQ(parsed.port(), "") << text;
        EXPECT_EQ(parsed.user(), "") << text;
        EXPECT_EQ(parsed.target(), "") << text;
    }
    EXPECT_EQ(url("http://user:pa/ss@h.example/x").host(), "") << "a slash in a password ends the host: bad port";
}

TEST(Url, PortsAtTheEdgesOfTheRange) {
    EXPECT_EQ(url("http://h:1/").port(), "1");
    EXPECT_EQ(url("http://h:65535/").port(), "65535");
    EXPECT_FALSE(url("http://h:65536/").valid());
}

TEST(Url, LongTextParsesWithoutDeepRecursion) {
    const std::string path(200000, 'a');
    const url parsed("http://192.0.2.1/" + path + "?q=" + path);
    EXPECT_EQ(parsed.path().size(), path.size() + 1);
    EXPECT_EQ(parsed.query().size(), path.size() + 2);
}

TEST(Url, HostFieldCarriesANonDefaultPortAndBrackets) {
    EXPECT_EQ(url("http://192.0.2.1:8080/x").hostField(), "192.0.2.1:8080");
    EXPECT_EQ(url("http://192.0.2.1:80/x").hostField(), "192.0.2.1");
    EXPECT_EQ(url("https://h:443/").hostField(), "h");
    EXPECT_EQ(url("https://h:80/").hostField(), "h:80");
    EXPECT_EQ(url("http://[fe80::1]/").hostField(), "[fe80::1]");
    EXPECT_EQ(url("http://[fe80::1]:81/").hostField(), "[fe80::1]:81");
}

TEST(Url, MaskedTextHidesOnlyThePassword) {
    EXPECT_EQ(url("http://admin:s3cret@192.0.2.1/x?p=1").maskedText(), "http://admin:***@192.0.2.1/x?p=1");
    EXPECT_EQ(url("http://admin@192.0.2.1/x").maskedText(), "http://admin@192.0.2.1/x");
    EXPECT_EQ(url("http://192.0.2.1/x").maskedText(), "http://192.0.2.1/x");
}

TEST(Url, CopiesOwnTheirTextAndCredentials) {
    url source("http://a:b@192.0.2.1:8080/p?q=1");
    std::string user = "camera-user";
    std::string passwd = "camera-pass";
    source.setUser(user);
    source.setPasswd(passwd);
    url copy(source);
    url assigned("http://other.example/longer/target?x=y");
    assigned = source;
    user.assign(user.size(), 'x');  // the texts the caller handed over are gone
    passwd.assign(passwd.size(), 'x');
    source = url("http://192.0.2.9/");  // and so is the source
    for (const url* u : {&copy, &assigned}) {
        EXPECT_EQ(u->user(), "camera-user");
        EXPECT_EQ(u->passwd(), "camera-pass");
        EXPECT_EQ(u->host(), "192.0.2.1");
        EXPECT_EQ(u->port(), "8080");
        EXPECT_EQ(u->target(), "/p?q=1");
        const char* begin = u->representation().data();
        EXPECT_GE(u->host().data(), begin);
        EXPECT_LE(u->host().data() + u->host().size(), begin + u->representation().size());
    }
    url emptyTarget("http://192.0.2.3");
    url over("http://192.0.2.4/some/target");
    over = emptyTarget;
    EXPECT_EQ(over.path(), "");
    EXPECT_EQ(over.target(), "/");
}

TEST(Url, SameOriginComparesSchemeHostWithoutCaseAndPort) {
    EXPECT_TRUE(sameOrigin(url("http://Cam.Example/a"), url("HTTP://cam.example:80/b")));
    EXPECT_FALSE(sameOrigin(url("http://cam.example/"), url("https://cam.example/")));
    EXPECT_FALSE(sameOrigin(url("http://cam.example/"), url("http://cam.example:8080/")));
    EXPECT_FALSE(sameOrigin(url("http://cam.example/"), url("http://evil.example/")));
    EXPECT_FALSE(sameOrigin(url(""), url("")));
}

struct ReferenceCase {
    const char* name;
    const char* reference;
    const char* resolved;
};

// RFC 3986 §5.4's normal and abnormal examples over its base "http://a/b/c/d;p?q".
const ReferenceCase referenceCases[] = {
    {"absolute", "https://g.example/h", "https://g.example/h"},
    {"relative path", "g", "http://a/b/c/g"},
    {"dot relative", "./g", "http://a/b/c/g"},
    {"directory", "g/", "http://a/b/c/g/"},
    {"absolute path", "/g", "http://a/g"},
    {"network path", "//g", "http://g"},
    {"query only", "?y", "http://a/b/c/d;p?y"},
    {"path and query", "g?y", "http://a/b/c/g?y"},
    {"fragment only", "#s", "http://a/b/c/d;p?q"},
    {"parent", "../g", "http://a/b/g"},
    {"grandparent", "../../g", "http://a/g"},
    {"above the root", "../../../g", "http://a/g"},
    {"dot segments in an absolute path", "/./g/../h", "http://a/h"},
    {"dot", ".", "http://a/b/c/"},
};

class Reference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(Reference, ResolvesAgainstTheCurrentUrl) {
    const ReferenceCase& c = GetParam();
    const url base("http://a/b/c/d;p?q");
    const url resolved = resolveReference(base, c.reference);
    const url expected(c.resolved);
    EXPECT_EQ(resolved.scheme(), expected.scheme());
    EXPECT_EQ(resolved.host(), expected.host());
    EXPECT_EQ(resolved.port(), expected.port());
    EXPECT_EQ(resolved.target(), expected.target());
}

INSTANTIATE_TEST_SUITE_P(Rfc3986, Reference, ::testing::ValuesIn(referenceCases),
                         caseName<::testing::TestParamInfo<ReferenceCase>>);

TEST(Reference, KeepsTheBasePortAndBracketsAndDropsCredentials) {
    const url resolved = resolveReference(url("http://u:p@[fe80::1]:8080/a/b"), "/c?d=1");
    EXPECT_EQ(resolved.host(), "fe80::1");
    EXPECT_EQ(resolved.port(), "8080");
    EXPECT_EQ(resolved.target(), "/c?d=1");
    EXPECT_EQ(resolved.user(), "");
    EXPECT_EQ(resolved.passwd(), "");
    EXPECT_FALSE(resolveReference(url("http://h/"), "/a b").valid());
}

}  // namespace
}  // namespace simple_http
