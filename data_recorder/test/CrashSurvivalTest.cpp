// A recording process killed without warning leaves files that load, get their index rebuilt and
// replay every complete record.

#include <data_recorder/RawDataPlayer.h>
#include <data_recorder/RawDataRecorder.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "PlayerFixture.h"

extern char** environ;

using namespace varnello::data_recorder;
using namespace recording_test;
namespace fs = std::filesystem;

namespace {

constexpr int CHILD_PACKETS = 3000;
constexpr std::size_t PACKET_SIZE = 512;

// Makes a packet that carries its own number: the first bytes hold index, the rest repeat index *
// 7 cut to a char, so for 40 the fill is 280 - 256 = 24. A receiver can rebuild the expected
// packet from the number it reads.
std::vector<char> numbered(int index) {
    std::vector<char> bytes(PACKET_SIZE, static_cast<char>(index * 7));
    std::memcpy(bytes.data(), &index, sizeof index);
    return bytes;
}

}  // namespace

// Run only as the child of the test below: records until told to stop, then waits to be killed.
TEST(CrashSurvivalChild, Record) {
    const char* folder = std::getenv("VARNELLO_CRASH_CHILD_DIR");
    const char* compression = std::getenv("VARNELLO_CRASH_CHILD_GZIP");
    // In an ordinary run of the binary the parent's variables are absent and this test skips
    // itself.
    if (!folder || !compression) {
        GTEST_SKIP() << "runs as the child of the crash survival test";
    }
    RawDataRecorder recorder(std::string(compression) == "1" ? GZIP : UNCOMPRESSED, 1, fs::path(folder).wstring(), true,
                             RawDataRecorder::CONTINUOUS);
    std::uint64_t written = 0;
    for (int i = 0; i < CHILD_PACKETS; ++i) {
        recorder.log(std::wstring(L"lidar"), numbered(i),
                     std::chrono::nanoseconds(T0 + static_cast<std::uint64_t>(i) * MS));
        // keep pace with the writer, so that its queue never overflows
        while (recorder.getTotalFileSize(L"lidar") == written) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        written = recorder.getTotalFileSize(L"lidar");
    }
    // The marker is written after the file has grown for the last packet. The recorder is still
    // alive during the sleep, so the kill comes before its destructor can run.
    std::ofstream(fs::path(folder) / "ready").put('1');
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

class CrashSurvivalTest : public ::testing::TestWithParam<bool> {};

TEST_P(CrashSurvivalTest, KilledRecordingLoadsAndReplaysEveryCompleteRecord) {
    TempFolder root;
    const std::string dirVariable = "VARNELLO_CRASH_CHILD_DIR=" + root.path().string();
    const std::string gzipVariable = std::string("VARNELLO_CRASH_CHILD_GZIP=") + (GetParam() ? "1" : "0");
    std::vector<char*> environment;
    // The child gets this process's environment plus the two variables. The array holds only
    // pointers, so the strings must live until the spawn call returns.
    for (char** variable = environ; *variable; ++variable) {
        environment.push_back(*variable);
    }
    environment.push_back(const_cast<char*>(dirVariable.c_str()));
    environment.push_back(const_cast<char*>(gzipVariable.c_str()));
    environment.push_back(nullptr);
    // The child is this same test binary, narrowed by the filter to the recording test.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CrashSurvivalChild.Record";
    char* arguments[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, arguments, environment.data()), 0);

    bool ready = false;
    // Waits for at least 6000 * 10 ms = 60 s before giving up.
    for (int i = 0; i < 6000 && !ready; ++i) {
        ready = fs::exists(root.path() / "ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Killing and reaping come before the assertions, so that a child which did not get ready does
    // not outlive the failed test.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(ready);
    // Rules out a child that ended by itself, which would have closed its files in the normal way.
    ASSERT_TRUE(WIFSIGNALED(status));

    fs::path session;
    // The marker file lies beside the recording's folder, so only directories are considered.
    for (const auto& entry : fs::directory_iterator(root.path())) {
        if (entry.is_directory()) {
            session = entry.path();
        }
    }
    ASSERT_FALSE(session.empty());
    EXPECT_FALSE(fs::exists(session / "lidar.i00"));  // the killed writer wrote no index

    RawDataPlayer player;
    std::vector<int> indices;
    player.sourceSignals[L"lidar"].connect([&](const std::shared_ptr<std::vector<char>>& bytes) {
        int index = -1;
        std::memcpy(&index, bytes->data(), sizeof index);
        EXPECT_EQ(*bytes, numbered(index));
        indices.push_back(index);
    });
    ASSERT_TRUE(player.loadYrecs(session.string(), true));
    EXPECT_TRUE(fs::exists(session / "lidar.i00"));
    player.setReplayFactor(RawDataPlayer::MAX_REPLAY_FACTOR);
    ASSERT_TRUE(player.replay(false));
    player.waitForReplay();

    // Counts the whole records on disk without the player, since the number that survives the kill
    // is not known beforehand; more than 2700 of the 3000 are required.
    LogFileReader scan((session / "lidar.y00").wstring(), 1);
    scan.init(false);
    const std::size_t complete = readAll(scan).size();
    ASSERT_EQ(indices.size(), complete);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Each number equals its place, so no record is missing, doubled or out of order.
        ASSERT_EQ(indices[i], static_cast<int>(i));
    }
    // at most the stream's buffer was lost with the process
    EXPECT_GT(complete, static_cast<std::size_t>(CHILD_PACKETS) * 9 / 10);
    // Record i was stamped T0 + i * MS, so with 2900 complete records the last stamp is T0 + 2899
    // * MS.
    EXPECT_EQ(player.getLastTimestamp().count(), static_cast<std::int64_t>(T0 + (complete - 1) * MS));
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, CrashSurvivalTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "gzip" : "uncompressed"; });
