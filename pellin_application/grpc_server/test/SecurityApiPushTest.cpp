// The security API's notices reach the gRPC server's JSON push topic, for every subscriber, through
// the set-up the start-up uses: a real HTTP server on a port of the system's choice, a python3
// client setting credentials.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <message_board/CyberSecurityContract.h>
#include <message_board/JsonText.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/PubSubSignals.h>
#include <pellin_application/http_security/AdminReset.h>
#include <pellin_application/http_security/SecuritySetUp.h>
#include <settings_manager/SettingsManager.h>
#include <varnello/pellin/protobuf/server_message.pb.h>
#include "testing/TreePath.h"

using namespace varnello;

namespace {

// Joins a vault, the gRPC server and the HTTP server for each test and records what a subscriber
// of the JSON push signal receives. Requests go in through the python client that runPeer starts;
// the notices come back through the signal into pushes_, where pushesOnce waits for them.
class SecurityApiPushTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("security_api_push_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        // The fixture does not create these folders, so the vault starts from a path that does not
        // exist yet.
        const std::string vaultPath = (folder_ / "license" / "secure.vault").string();
        const Logger& logger = LoggingManager::getInstance().getLogger("PellinHttpServer");
        http_utils::validateVault(logger, false, vaultPath);
        std::istringstream in;
        std::ostringstream out;
        std::string reason;
        // The administrator is set up before the HTTP server is built on the same vault path. The
        // input stream is empty, so name and password have to come from the arguments.
        ASSERT_EQ(
            http_utils::resetAdminFromStreams(logger, "admin1", "Admin#pw1", vaultPath, reason, in, out, out, false),
            1);
        ASSERT_TRUE(grpc_.run());
        // What a subscriber's stream carries: the push as the wire has it.
        connection_ = grpc_.pubSubSignals()->jsonPush.connect(
            [this](const std::shared_ptr<const pellin::protobuf::JsonPush>& push, const std::string& target) {
                // The test thread reads pushes_ while notices may arrive on another thread, so
                // both sides take the mutex.
                std::lock_guard<std::mutex> lock(mutex_);
                pushes_.push_back({push->text(), target, push->SerializeAsString()});
                arrived_.notify_all();
            });
        auto settings = std::make_shared<SettingsManager>();
        settings->set("HttpSecurity.Port", 0);
        server_ = http_utils::createInstance(settings, grpc_, vaultPath);
        ASSERT_TRUE(server_->start());
    }

    // gtest calls this even when an assertion in SetUp has failed, so server_ may still be null,
    // which reset accepts. The HTTP server goes first because it was built with grpc_; the
    // recording callback is then cut off before grpc_ shuts down.
    void TearDown() override {
        server_.reset();
        connection_.disconnect();
        grpc_.shutdown();
        std::filesystem::remove_all(folder_);
    }

    std::vector<std::string> runPeer(const std::string& command) {
        // The port is asked of the started server, since the setting is 0 and names no real port.
        const std::string line = "/usr/bin/python3 " + varnello::test_support::treePath(VARNELLO_SECURITY_PEER) + " " +
                                 command + " " + std::to_string(server_->port());
        FILE* pipe = ::popen(line.c_str(), "r");
        std::vector<std::string> lines;
        char buffer[512] = {};
        // Reads at most 511 characters at a time and keeps the newline, which is why the expected
        // lines end in one; a longer line would come back as several entries. If the pipe cannot
        // be opened, the result is empty and the comparison in the test fails.
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            lines.emplace_back(buffer);
        }
        if (pipe != nullptr) {
            ::pclose(pipe);
        }
        return lines;
    }

    struct Push {
        std::string text;
        std::string target;
        // The serialised message, kept so that a test can parse it again as a receiver would.
        std::string wire;
    };

    /// The pushes once count have arrived (bounded wait), fewer when they did not.
    std::vector<Push> pushesOnce(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return pushes_.size() >= count; });
        // The copy is made while the lock is still held, so the caller can go through it without
        // locking.
        return pushes_;
    }

    std::filesystem::path folder_;
    pellin::grpc_server::GrpcAsyncServer grpc_{nullptr, true, "127.0.0.1", 0, {}};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Push> pushes_;
    ytl::Connection connection_;
    std::shared_ptr<http_utils::PellinHttpServer> server_;
};

}  // namespace

TEST_F(SecurityApiPushTest, TheFirstCredentialsAreAnnouncedToEveryJsonPushSubscriber) {
    EXPECT_EQ(runPeer("secure"), std::vector<std::string>{"SetCredentials 200 add\n"});
    const std::vector<Push> pushes = pushesOnce(1);
    ASSERT_FALSE(pushes.empty());
    EXPECT_NE(pushes.front().text.find("\"id\" : \"State\""), std::string::npos) << pushes.front().text;
    // The blanks around the colons and commas are part of the match, so a change in the writer's
    // layout fails here too.
    EXPECT_NE(pushes.front().text.find("\"userName\" : \"viewer1\" ,\"credsChange\" : \"true\" "), std::string::npos)
        << pushes.front().text;
    EXPECT_EQ(pushes.front().target, "") << "every subscriber";
    EXPECT_TRUE(messaging::CyberSecurityContract::instance().isSecured());
}

// A user name of another encoding is refused by the name policy; a client's UUID of bytes of no
// encoding reaches the notice escaped. Every notice a subscriber receives parses, as protobuf and
// as JSON, and the one after them still arrives.
TEST_F(SecurityApiPushTest, NoticesOfForeignBytesReachEverySubscriberParsable) {
    EXPECT_EQ(runPeer("foreign_bytes"), (std::vector<std::string>{"Latin-1 name 200 false True\n",
                                                                  "own password 200 update\n", "next user 200 add\n"}));
    const std::vector<Push> pushes = pushesOnce(2);
    // The client reports three requests, but the refused name must not cause a notice, so two
    // remain: one for the password and one for the next user.
    ASSERT_EQ(pushes.size(), 2u);
    for (const Push& push : pushes) {
        pellin::protobuf::JsonPush received;
        EXPECT_TRUE(received.ParseFromString(push.wire)) << push.text;
        EXPECT_TRUE(json::isUtf8(push.text)) << push.text;
        std::istringstream text(push.text);
        boost::property_tree::ptree tree;
        EXPECT_NO_THROW(boost::property_tree::read_json(text, tree)) << push.text;
        EXPECT_EQ(push.text.find("acc-"), std::string::npos) << "the refused name is announced: " << push.text;
    }
    // In a raw string the escapes stay plain characters, so this asks for a backslash, a u and
    // four digits in the JSON text and not for the encoded characters.
    EXPECT_NE(pushes[0].text.find(R"("clientUUID" : "\u00ff\u00fe-uuid" ,"userName" : "admin1" )"), std::string::npos)
        << pushes[0].text;
    EXPECT_NE(pushes[1].text.find(R"("userName" : "viewer1" )"), std::string::npos) << pushes[1].text;
}
