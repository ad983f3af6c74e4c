// The security API's notices reach the gRPC server's JSON push topic, for every subscriber, through
// the set-up the start-up uses: a real HTTP server on a port of the system's choice, a python3
// client setting the first credentials.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/PubSubSignals.h>
#include <pellin_application/http_security/AdminReset.h>
#include <pellin_application/http_security/SecuritySetUp.h>
#include <settings_manager/SettingsManager.h>
#include <varnello/pellin/protobuf/server_message.pb.h>
#include "testing/TreePath.h"

using namespace varnello;

TEST(SecurityApiPushTest, TheFirstCredentialsAreAnnouncedToEveryJsonPushSubscriber) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("security_api_push_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string vaultPath = (folder / "license" / "secure.vault").string();
    const Logger& logger = LoggingManager::getInstance().getLogger("PellinHttpServer");
    http_utils::validateVault(logger, false, vaultPath);
    std::istringstream in;
    std::ostringstream out;
    std::string reason;
    ASSERT_EQ(http_utils::resetAdminFromStreams(logger, "admin1", "Admin#pw1", vaultPath, reason, in, out, out, false),
              1);

    pellin::grpc_server::GrpcAsyncServer grpc(nullptr, true, "127.0.0.1", 0, {});
    ASSERT_TRUE(grpc.run());
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::string>> pushes;
    ytl::Connection connection = grpc.pubSubSignals()->jsonPush.connect(
        [&](const std::shared_ptr<const pellin::protobuf::JsonPush>& push, const std::string& target) {
            std::lock_guard<std::mutex> lock(mutex);
            pushes.emplace_back(push->text(), target);
            arrived.notify_all();
        });
    auto settings = std::make_shared<SettingsManager>();
    settings->set("HttpSecurity.Port", 0);
    auto server = http_utils::createInstance(settings, grpc, vaultPath);
    ASSERT_TRUE(server->start());

    const std::string command = "/usr/bin/python3 " + varnello::test_support::treePath(VARNELLO_SECURITY_PEER) +
                                " secure " + std::to_string(server->port());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_EQ(std::string(line), "SetCredentials 200 add\n");
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return !pushes.empty(); }));
        EXPECT_NE(pushes.front().first.find("\"id\" : \"State\""), std::string::npos) << pushes.front().first;
        EXPECT_NE(pushes.front().first.find("\"userName\" : \"viewer1\" ,\"credsChange\" : \"true\" "),
                  std::string::npos)
            << pushes.front().first;
        EXPECT_EQ(pushes.front().second, "") << "every subscriber";
    }
    EXPECT_TRUE(messaging::CyberSecurityContract::instance().isSecured());
    server.reset();
    connection.disconnect();
    grpc.shutdown();
    std::filesystem::remove_all(folder);
}
