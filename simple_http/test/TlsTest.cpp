#include "simple_http/basic_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "ClientSupport.h"

namespace simple_http {
namespace {

using namespace testing_support;
namespace http = boost::beast::http;

// Certificates made by openssl for this run: a test CA (the trust store, through SSL_CERT_FILE),
// a certificate it issued for IP:127.0.0.1, one it issued for another name, a self-signed one for
// the address, and one for the address from a CA nobody trusts.
class Certificates {
public:
    Certificates() : dir_(temporaryPath("simple_http_tls")) {
        std::filesystem::create_directories(dir_);
        makeCa("ca");
        makeCa("stranger");
        make("ip", "IP:127.0.0.1", "ca");
        make("other", "DNS:other.example", "ca");
        make("self", "IP:127.0.0.1", "");
        make("untrusted", "IP:127.0.0.1", "stranger");
    }
    ~Certificates() { std::filesystem::remove_all(dir_); }

    std::string pem(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
    std::string key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

private:
    static constexpr const char* keyOptions = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";

    void run(const std::string& command) { readCommandOutput("timeout 20 " + command + " 2>/dev/null"); }
    void makeCa(const std::string& name) {
        run("openssl req -x509" + std::string(keyOptions) + " -keyout " + key(name) + " -out " + pem(name) +
            " -subj '/CN=" + name +
            " test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=keyCertSign,cRLSign");
    }
    void make(const std::string& name, const std::string& altName, const std::string& ca) {
        std::string command = "openssl req -x509" + std::string(keyOptions) + " -keyout " + key(name) + " -out " +
                              pem(name) + " -subj /CN=server -addext subjectAltName=" + altName +
                              " -addext basicConstraints=CA:FALSE";
        if (!ca.empty()) {
            command += " -CA " + pem(ca) + " -CAkey " + key(ca);
        }
        run(command);
    }

    std::string dir_;
};

// Made before the first https request of the process: the trust store is read then, once.
Certificates& certificates() {
    static Certificates made;
    static const bool trusted = [] { return setenv("SSL_CERT_FILE", made.pem("ca").c_str(), 1) == 0; }();
    EXPECT_TRUE(trusted);
    return made;
}

/// openssl s_server -www on 127.0.0.1 for one connection.
class SServer {
public:
    SServer(const std::string& pem, const std::string& key) : log_(temporaryPath("simple_http_s_server")) {
        const std::string command = "timeout 20 openssl s_server -accept 127.0.0.1:0 -naccept 1 -www -cert " + pem +
                                    " -key " + key + " > " + log_ + " 2>&1";
        ended_ = std::async(std::launch::async, [command] { return readCommandOutput(command); });
        const std::regex accept("ACCEPT 127\\.0\\.0\\.1:([0-9]+)");
        for (int i = 0; i < 3000 && port_ == 0; ++i) {  // at most 30 s
            std::ifstream in(log_);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::smatch found;
            if (std::regex_search(text, found, accept)) {
                port_ = std::stoi(found[1]);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_NE(port_, 0) << "s_server did not start";
    }
    ~SServer() {
        if (port_ != 0 && ended_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            // No connection came (or it never got through): one plain connection ends the server.
            readCommandOutput("curl -sk -m 2 -o /dev/null https://127.0.0.1:" + std::to_string(port_) + "/");
        }
        ended_.wait_for(std::chrono::seconds(25));
        std::filesystem::remove(log_);
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    std::string log_;
    std::future<std::string> ended_;
    int port_ = 0;
};

struct TrustCase {
    const char* name;
    const char* certificate;
    bool verified;
};

const TrustCase trustCases[] = {
    {"issued by the trusted CA for the address", "ip", true},
    {"self-signed", "self", false},
    {"for another name", "other", false},
    {"from an untrusted CA", "untrusted", false},
};

class Trust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(Trust, TheChainAndTheAddressAreChecked) {
    const TrustCase& c = GetParam();
    const Certificates& made = certificates();
    SServer server(made.pem(c.certificate), made.key(c.certificate));
    const Outcome out = perform(server.origin() + "/");
    if (c.verified) {
        EXPECT_EQ(out.failures, 0) << out.message;
        EXPECT_EQ(out.responses, 1);
        EXPECT_EQ(out.status, 200u);
        EXPECT_NE(out.body.find("</HTML>"), std::string::npos) << "the body is read to the stream's end";
    } else {
        EXPECT_EQ(out.responses, 0);
        EXPECT_EQ(out.failures, 1);
        EXPECT_EQ(out.why, fail_reason::handshake_failed);
        EXPECT_EQ(out.message.rfind("Error during handshake: ", 0), 0u) << out.message;
        EXPECT_NE(out.message.find("certificate verify failed"), std::string::npos) << out.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Trust, ::testing::ValuesIn(trustCases), caseName<::testing::TestParamInfo<TrustCase>>);

TEST(Tls, RetriesOverTheKeptStreamAndReconnectsWithAFreshOne) {
    const Certificates& made = certificates();
    HttpPeer peer({"user:admin", "pass:pw", "cert:" + made.pem("ip"), "key:" + made.key("ip")}, "https");
    Call call;
    call.user = "admin";
    call.passwd = "pw";
    const Outcome kept = perform(peer.origin() + "/digest/a", call);
    const Outcome fresh = perform(peer.origin() + "/basic/b?close=1", call);
    const std::vector<Record> records = peer.records();
    EXPECT_EQ(kept.status, 200u) << kept.message;
    EXPECT_EQ(fresh.status, 200u) << fresh.message;
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].at("conn"), records[1].at("conn"));
    EXPECT_EQ(records[1].at("auth"), "ok");
    EXPECT_NE(records[2].at("conn"), records[3].at("conn"));
    EXPECT_EQ(records[3].at("auth"), "ok");
}

// Plain and TLS requests on four threads, each with its own loop (run under ThreadSanitizer too).
TEST(Tls, FourThreadsWithALoopEach) {
    const Certificates& made = certificates();
    HttpPeer plain;
    HttpPeer secure({"cert:" + made.pem("ip"), "key:" + made.key("ip")}, "https");
    constexpr int perThread = 3;
    std::vector<std::future<int>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::async(std::launch::async, [&] {
            int ok = 0;
            for (int i = 0; i < perThread; ++i) {
                ok += perform(plain.origin() + "/ok").status == 200u ? 1 : 0;
                ok += perform(secure.origin() + "/ok").status == 200u ? 1 : 0;
            }
            return ok;
        }));
    }
    for (std::future<int>& done : threads) {
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(done.get(), 2 * perThread);
    }
    EXPECT_EQ(plain.records().size(), 4u * perThread);
    EXPECT_EQ(secure.records().size(), 4u * perThread);
}

}  // namespace
}  // namespace simple_http
