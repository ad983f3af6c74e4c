#pragma once

// The real server for the calls' peer tests: a pipeline manager and the server facade on a
// loopback port of the system's choice, with a root folder of the test's own
// ($VARNELLO_PROGRAM_DATA, removed at the end), and the python3-grpcio client that runs a
// scenario against it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <CommandOutput.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/PellinServer.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <settings_manager/SettingsManager.h>
#include "testing/TreePath.h"

class CallsServer : public ::testing::Test {
protected:
    void SetUp() override {
        base_ =
            std::filesystem::temp_directory_path() / ("grpc_calls_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base_);
        root_ = base_ / "varnello" / "pellin";
        std::filesystem::create_directories(root_ / "location");
        std::filesystem::create_directories(root_ / "datasets");
        ::setenv("VARNELLO_PROGRAM_DATA", base_.c_str(), 1);
        // Unsecured, as the start-up leaves it without a user-credential vault.
        varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0);
        manager_ =
            std::make_shared<varnello::pellin::modules::PipelineManager>(std::make_shared<varnello::SettingsManager>());
        server_ = std::make_unique<varnello::pellin::modules::PellinServer>(
            manager_, host_, 0, (root_ / "pellin.server.status.xml").string());
        ASSERT_TRUE(server_->start());
        port_ = server_->grpcServer().listeningPort();
        ASSERT_GT(port_, 0);
    }

    void TearDown() override {
        server_.reset();
        manager_.reset();
        std::filesystem::remove_all(base_);
    }

    /// The lines the client printed for the scenario, one per command; clients that run at once
    /// each name a scenario file of their own.
    std::vector<std::string> run(const std::vector<std::string>& commands, const std::string& name = "scenario.txt") {
        const std::filesystem::path scenario = base_ / name;
        {
            std::ofstream file(scenario);
            for (const std::string& command : commands) {
                file << command << "\n";
            }
        }
        return splitLines(readCommandOutput("timeout 60 /usr/bin/python3 " +
                                            varnello::test_support::treePath(VARNELLO_CALLS_PEER) + " " +
                                            varnello::test_support::treePath(VARNELLO_PROTO_DIR) + " python_stubs " +
                                            (host_ == "127.0.0.1" ? "" : "[" + host_ + "]:") + std::to_string(port_) +
                                            " " + scenario.string() + " 2>&1"));
    }

    /// Runs the commands with the configure-mode stream held first and compares each answer.
    void expectAnswers(const std::vector<std::pair<std::string, std::string>>& steps) {
        std::vector<std::string> commands{"open_until o owner"};
        for (const auto& step : steps) {
            commands.push_back(step.first);
        }
        const std::vector<std::string> lines = run(commands);
        ASSERT_EQ(lines.size(), commands.size()) << (lines.empty() ? "" : lines.back());
        EXPECT_EQ(lines[0], "o granted");
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(lines[i + 1], steps[i].second) << steps[i].first;
        }
    }

    /// The SendJsonText request of an envelope, as the scenario's JSON.
    static std::string jsonCall(const std::string& client, const std::string& envelope) {
        std::string escaped;
        for (char c : envelope) {
            if (c == '"' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
        return "call SendJsonText " + client + " {\"text\":\"" + escaped + "\"}";
    }
    /// The envelope of a JSON command.
    static std::string command(const std::string& group, const std::string& id, const std::string& params = "") {
        return R"({"group":")" + group + R"(","command":{"id":")" + id + "\"" +
               (params.empty() ? "" : ",\"params\":" + params) + "}}";
    }

    std::string host_ = "127.0.0.1";  // the loopback address served; a test may choose "::1" before SetUp
    std::filesystem::path base_;
    std::filesystem::path root_;
    std::shared_ptr<varnello::pellin::modules::PipelineManager> manager_;
    std::unique_ptr<varnello::pellin::modules::PellinServer> server_;
    int port_ = 0;
};
