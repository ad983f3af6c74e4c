/*
 * Drives the server facade against a real state file in a scratch folder. One test follows the
 * life cycle: start, refresh of the file, stop and removal. The other feeds hand-written state
 * files to the restore and checks its return value as well as the separate flag that tells whether
 * a pipeline was built. The facade shares the fixture's manager and state path, so the tests can
 * look at the file and the manager directly to see what a call did.
 */
#include <pellin_application/grpc_server/PellinServer.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pellin_application/orchestration/PipelineManager.h>

#include "testing/PortLockEnvironment.h"
#include <settings_manager/SettingsManager.h>
#include <sys/stat.h>
#include <testing/TreePath.h>

namespace {

namespace fs = std::filesystem;

// A restored state builds the sample's publishers, which listen on fixed ports: held machine-wide
// while the tests run.
const auto* const SAMPLE_PUBLISHER_PORT_LOCKS =
    ::testing::AddGlobalTestEnvironment(new varnello::test_support::PortLockEnvironment({17161, 17175, 17176}));
using varnello::SettingsManager;
using varnello::pellin::modules::PellinServer;
using varnello::pellin::modules::PipelineManager;

std::string fileText(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

template <typename Condition>
bool waitFor(Condition condition) {
    // The steady clock keeps the 30 second limit free from changes of the wall clock. The
    // condition is evaluated once more after the loop, so one that turns true during the last
    // sleep still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class PellinServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders; the removal that follows clears leftovers of an earlier process with the same
        // id.
        folder_ = fs::temp_directory_path() / ("pellin_server_facade_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        statePath_ = (folder_ / "pellin.server.status.xml").string();
        manager_ = std::make_shared<PipelineManager>(std::make_shared<SettingsManager>());
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::unique_ptr<PellinServer> facade() {
        return std::make_unique<PellinServer>(manager_, "127.0.0.1", 0, statePath_);
    }

    fs::path folder_;
    std::string statePath_;
    std::shared_ptr<PipelineManager> manager_;
};

TEST_F(PellinServerTest, StartsRefreshesTheStateFileAndStopsTwiceWithoutARunningPipeline) {
    auto server = facade();
    ASSERT_TRUE(server->start());
    EXPECT_TRUE(server->isRunning());
    server->updateServerState("");
    // Waits for the closing tag, so that a file with only part of the state does not pass. A file
    // that is still missing reads as empty text, and the wait goes on.
    ASSERT_TRUE(waitFor([&] { return fileText(statePath_).find("</state>") != std::string::npos; }))
        << "the refresh goes through the facade's state file";
    struct stat info {};
    ASSERT_EQ(::stat(statePath_.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0644U);
    EXPECT_NE(fileText(statePath_).find("<is_capturing>false</is_capturing>"), std::string::npos);
    server->stop();
    EXPECT_FALSE(server->isRunning());
    server->removeServerStateFile();
    EXPECT_FALSE(fs::exists(statePath_));
    server.reset();  // stops again: the second shutdown finds nothing running
}

// What the start-up decides from: only a restore that built the pipeline keeps the location
// settings out of the store.
TEST_F(PellinServerTest, RestoreTellsWhetherThePipelineWasRestored) {
    auto server = facade();
    EXPECT_TRUE(server->restoreServerState(manager_)) << "no file: nothing to restore";
    EXPECT_FALSE(server->restoredPipeline());

    // The temporary stream closes at the end of the statement, so the text is written out before
    // the restore reads it; opening it also truncates earlier content.
    std::ofstream(statePath_) << "<state><mode>1</mode><settings_file>"
                              << varnello::test_support::treePath(PELLIN_SAMPLE_SETTINGS)
                              << "</settings_file><replay_path/><record_path/><track_csv_file/></state>";
    EXPECT_TRUE(server->restoreServerState(manager_));
    // The restore returned true here as well: its return value says that nothing failed, and
    // restoredPipeline tells skipped from restored.
    EXPECT_FALSE(server->restoredPipeline()) << "a playback state is skipped";

    std::ofstream(statePath_) << "<state><mode>0</mode><settings_file>"
                              << varnello::test_support::treePath(PELLIN_SAMPLE_SETTINGS)
                              << "</settings_file><replay_path/><record_path/><track_csv_file/>"
                                 "<is_capturing>false</is_capturing></state>";
    EXPECT_TRUE(server->restoreServerState(manager_));
    EXPECT_TRUE(server->restoredPipeline());
    EXPECT_FALSE(manager_->isRunning()) << "a state that did not run is restored without a start";
    EXPECT_EQ(manager_->getCurrentSettingsFilePath(), varnello::test_support::treePath(PELLIN_SAMPLE_SETTINGS));

    EXPECT_FALSE(server->restoreServerState(nullptr));
}

}  // namespace
