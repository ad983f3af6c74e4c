// The pipeline manager on the sample recording: whole builds in replay mode with their publishers
// on free loopback ports, read by independent python3 clients; the relays after several builds;
// failed builds and rebuilds; seeking.

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <logging_manager/testing/LogCapture.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <ytl/ScopedConnection.h>

#include "CommandOutput.h"
#include "PipelineManagerTestSupport.h"
#include "testing/TreePath.h"

#ifndef VARNELLO_SAMPLE_DIR
#error "VARNELLO_SAMPLE_DIR must name the sample recording's folder"
#endif

namespace varnello {
namespace pipeline_manager_test {
namespace {

using pellin::modules::RawDataPipeline;
using pellin::modules::StitchedTrackableMap;

/// A port that was free a moment ago (bound to 0 and released).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string run(const std::string& command) { return readCommandOutput(command + " 2>&1"); }

std::vector<std::string> linesOf(const std::string& text) { return splitLines(text); }

std::size_t countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& line : lines) {
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

/// The sample's settings with its publishers moved to free ports, in a folder of the test's own.
struct SampleSettings {
    TempFolder folder;
    int ndjsonPort = freePort();
    int configurationPort = freePort();
    int monitorPort = freePort();
    std::string path;

    explicit SampleSettings(const std::function<std::string(std::string)>& edit = nullptr) {
        std::string text = readFile(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR) + "/settings.xml");
        text = std::regex_replace(text, std::regex("<Port>17161</Port>"),
                                  "<Port>" + std::to_string(ndjsonPort) + "</Port>");
        text = std::regex_replace(text, std::regex("<Port>17175</Port>"),
                                  "<Port>" + std::to_string(configurationPort) + "</Port>");
        text = std::regex_replace(text, std::regex("<Port>17176</Port>"),
                                  "<Port>" + std::to_string(monitorPort) + "</Port>");
        if (edit) {
            text = edit(text);
        }
        path = folder.write("settings.xml", text);
    }
};

const std::string RECORDING = varnello::test_support::treePath(VARNELLO_SAMPLE_DIR) + "/recording";

bool playback(PipelineManager& manager, const std::string& settings, float factor, const std::string& csv = "",
              float start = 0.0f, bool loop = false) {
    return manager.initialize(RawDataPipeline::REPLAY, settings, RECORDING, "", start, factor, false, loop, 0, csv,
                              false, false, true);
}

/// The manager's replay parameters.
struct ReplayParams {
    std::string path;
    float start = -1;
    float factor = 0;
    bool paused = true;
    bool loop = false;
};

ReplayParams replayParamsOf(PipelineManager& manager) {
    ReplayParams p;
    manager.getReplayParams(p.path, p.start, p.factor, p.paused, p.loop);
    return p;
}

class PipelineManagerReplayTest : public ::testing::Test {
protected:
    PipelineManagerReplayTest() { messaging::CyberSecurityContract::instance().updateSecureMode(0); }
};

std::string separatorHex() {
    std::string text = messaging::CyberSecurityContract::uuidStrCloudBufSeparator();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

const std::string STREAM_CLIENT =
    "timeout 45 /usr/bin/python3 " +
    varnello::test_support::treePath(VARNELLO_ORCHESTRATION_TEST_DIR "/manager_stream_client.py") + " ";

/// The schema's python readers, generated into the sample's folder; empty when flatc failed.
std::string pythonReaders(const SampleSettings& sample) {
    const std::string generated = sample.folder.file("py");
    const std::string said = run(std::string(VARNELLO_FLATC) + " --python -o " + generated + " " +
                                 varnello::test_support::treePath(VARNELLO_FLATBUF_SCHEMA_FILE) + " && echo generated");
    return said == "generated\n" ? generated : "";
}

/// What the flatbuffers client prints after reading `count` frames from the port.
std::string readFrames(int port, int count, const std::string& readers) {
    return run(STREAM_CLIENT + "frames " + std::to_string(port) + " " + std::to_string(count) + " " + readers + " " +
               separatorHex());
}

// What holds at any speed of the machine: a slow one (a sanitizer's) drops frames before the
// tracker, so the replay makes fewer maps, but every line a client reads is one of them, whole.
TEST_F(PipelineManagerReplayTest, TheSampleReachesTheNdjsonAndFlatbuffersClientsAndTheCsvFile) {
    SampleSettings sample;
    const std::string generated = pythonReaders(sample);
    ASSERT_FALSE(generated.empty());
    const std::string csv = sample.folder.file("trackables.csv");
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(playback(manager, sample.path, 2.0f, csv)) << manager.getLastError();
    std::mutex mutex;
    std::set<std::uint64_t> mapStampsMs;  // of the maps the publishers were given
    const ytl::ScopedConnection maps = manager.connectStitchedTrackables([&](const StitchedTrackableMap& map) {
        const std::lock_guard<std::mutex> lock(mutex);
        mapStampsMs.insert(static_cast<const ytl::TimeStamp&>(map).value / 1'000'000);
    });
    std::atomic<bool> complete{false};
    const ytl::ScopedConnection ended = manager.connectComplete([&] { complete = true; });

    constexpr std::size_t LINES = 60;
    constexpr std::size_t FRAMES = 100;
    auto ndjson = std::async(std::launch::async, [&] {
        return run(STREAM_CLIENT + "ndjson " + std::to_string(sample.ndjsonPort) + " " + std::to_string(LINES));
    });
    auto frames =
        std::async(std::launch::async, [&] { return readFrames(sample.configurationPort, FRAMES, generated); });
    // The clients connect before the replay starts (bounded: each prints "connected" at once).
    ASSERT_TRUE(waitFor([&] { return manager.getTCPPublisherPortNumber(pellin::modules::DOVRIN_OBJECT_LIST) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();
    // Both clients have what they asked for, or the replay ended first (a slow machine).
    const auto ready = [](std::future<std::string>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    EXPECT_TRUE(waitFor([&] { return complete.load() || (ready(ndjson) && ready(frames)); }, std::chrono::seconds(60)));
    EXPECT_TRUE(manager.stop(true));  // a client still reading sees the publishers close
    const std::vector<std::string> ndjsonLines = linesOf(ndjson.get());
    const std::vector<std::string> frameLines = linesOf(frames.get());

    ASSERT_FALSE(ndjsonLines.empty());
    EXPECT_EQ(ndjsonLines.front(), "connected");
    const std::size_t read = countStarting(ndjsonLines, "line ");
    EXPECT_GT(read, 0u);
    EXPECT_LE(read, LINES);
    {
        // Each line parsed and carries the time stamp of a map the publishers were given.
        const std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& line : ndjsonLines) {
            if (line.rfind("line ", 0) == 0) {
                const std::string stamp = line.substr(line.rfind(' ') + 1);
                EXPECT_EQ(mapStampsMs.count(std::strtoull(stamp.c_str(), nullptr, 10)), 1u) << line;
            }
        }
        EXPECT_GE(mapStampsMs.size(), read);
    }
    ASSERT_FALSE(frameLines.empty());
    EXPECT_EQ(frameLines.front(), "connected");
    EXPECT_EQ(countStarting(frameLines, "bad"), 0u) << frameLines.back();
    EXPECT_GT(countStarting(frameLines, "cloud "), 0u);
    // The people and the vehicle are tracked: NDJSON lines list trackables, and trackables frames
    // come (ids ascending, never for an empty map: the client calls either "bad").
    EXPECT_GT(read - countStarting(ndjsonLines, "line 0 "), 0u);
    EXPECT_GT(countStarting(frameLines, "trackables "), 0u);
    EXPECT_LE(countStarting(frameLines, "cloud ") + countStarting(frameLines, "trackables "), FRAMES);

    const std::vector<std::string> csvLines = linesOf(readFile(csv));
    ASSERT_GT(csvLines.size(), 1u);
    EXPECT_EQ(std::count(csvLines.front().begin(), csvLines.front().end(), ','), 17);
}

// The point-cloud branch follows the configuration clients as they come: a client that connects
// while the replay runs, after clouds went by with nobody listening, gets the clouds from then on.
TEST_F(PipelineManagerReplayTest, AFlatbuffersClientThatConnectsDuringTheReplayGetsTheClouds) {
    SampleSettings sample;
    const std::string generated = pythonReaders(sample);
    ASSERT_FALSE(generated.empty());
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(playback(manager, sample.path, 1.0f)) << manager.getLastError();
    std::atomic<int> foreground{0};
    std::vector<ytl::ScopedConnection> counting;
    for (const auto& entry : manager.getCloudPipelines()) {
        counting.emplace_back(
            entry.second->connectForegroundCloud([&](pellin::modules::StaticCloudPipeline::Cloud) { ++foreground; }));
    }
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();
    ASSERT_TRUE(waitFor([&] { return foreground.load() >= 10; }));

    const std::string frameLines = readFrames(sample.configurationPort, 30, generated);
    EXPECT_TRUE(manager.stop(true));
    const std::vector<std::string> lines = linesOf(frameLines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "connected");
    EXPECT_EQ(countStarting(lines, "bad"), 0u) << lines.back();
    EXPECT_GT(countStarting(lines, "cloud "), 0u) << frameLines;
}

TEST_F(PipelineManagerReplayTest, AfterSeveralBuildsEachRelayFiresOnceAndResetableSlotsAreGone) {
    SampleSettings sample;
    PipelineManager manager(std::make_shared<SettingsManager>());
    std::atomic<int> completes{0};
    std::atomic<int> resetables{0};
    std::atomic<bool> runningAtComplete{true};
    manager.connectComplete([&] {
        runningAtComplete = manager.isRunning();
        ++completes;
    });
    for (int build = 0; build < 3; ++build) {
        manager.connectCompleteResetable([&] { ++resetables; });
        ASSERT_TRUE(playback(manager, sample.path, 64.0f)) << manager.getLastError();
    }
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();
    ASSERT_TRUE(waitFor([&] { return completes.load() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(completes.load(), 1);
    EXPECT_EQ(resetables.load(), 0);
    EXPECT_FALSE(runningAtComplete.load());
    EXPECT_FALSE(manager.isRunning());
}

TEST_F(PipelineManagerReplayTest, ALoopingPlaybackResetsTheTrackersWithTrueOncePerLoop) {
    SampleSettings sample;
    PipelineManager manager(std::make_shared<SettingsManager>());
    std::atomic<int> loops{0};
    manager.connectResetTracker([&](bool restart) { loops += restart ? 1 : 0; });
    for (int build = 0; build < 2; ++build) {
        ASSERT_TRUE(playback(manager, sample.path, 128.0f, "", 0.0f, true)) << manager.getLastError();
    }
    ASSERT_TRUE(manager.start(true));
    // Two passes of the recording: a sanitized build on a loaded machine needs more than 20 s.
    ASSERT_TRUE(waitFor([&] { return loops.load() >= 2; }, std::chrono::seconds(60)));
    EXPECT_TRUE(manager.stop(true));
    const int after = loops.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(loops.load(), after);
}

// Builds that fail: each leaves nothing wired or running behind.
struct FailedBuildCase {
    const char* name;
    std::function<std::string(std::string)> edit;
    std::string lastError;  // empty: the error the test set before stays
};

TEST_F(PipelineManagerReplayTest, AFailedBuildIsCutAndLeavesTheManagerUninitialised) {
    const std::vector<FailedBuildCase> cases = {
        {"a LiDAR without a transform",
         [](std::string text) {
             return std::regex_replace(text, std::regex("<fromFrameName>LidarB</fromFrameName>"),
                                       "<fromFrameName>Elsewhere</fromFrameName>");
         },
         "Could not find transform from 'LidarB' to 'world'"},
        {"no fusion settings for two LiDARs",
         [](std::string text) {
             return std::regex_replace(text, std::regex("<MultiLidarPipeline>[^]*</MultiLidarPipeline>"), "");
         },
         ""},
        {"the deprecated cloud section",
         [](std::string text) {
             return std::regex_replace(text, std::regex("<StaticCloudPipeline>[^]*</StaticCloudPipeline>"),
                                       "<CloudPipeline/>");
         },
         "CloudPipeline settings are deprecated."},
        {"a CSV file that cannot be opened", nullptr, "Cannot open CSV file /no/such/folder/out.csv"},
    };
    for (const FailedBuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        SampleSettings good;
        SampleSettings bad(c.edit);
        PipelineManager manager(std::make_shared<SettingsManager>());
        ASSERT_TRUE(playback(manager, good.path, 8.0f)) << manager.getLastError();
        ASSERT_TRUE(manager.start(true));
        manager.setLastError("before");
        ScopedLogCapture log;
        const std::string csv = c.edit ? "" : "/no/such/folder/out.csv";
        EXPECT_FALSE(playback(manager, bad.path, 8.0f, csv));
        EXPECT_EQ(manager.getLastError(), c.lastError.empty() ? "before" : c.lastError);
        EXPECT_FALSE(manager.isRunning());
        EXPECT_TRUE(manager.getCloudPipelines().empty());
        EXPECT_THROW(manager.getWeatherAlertEnabled(), std::runtime_error);  // not initialised
        if (c.lastError.empty()) {
            EXPECT_TRUE(log.contains("Multiple lidars are configured but missing MultiLidarPipeline settings"));
        }
        EXPECT_TRUE(manager.stop(true));
    }
}

TEST_F(PipelineManagerReplayTest, SeeksCountFromThePlaybacksStartAndANewPlaybackCountsFromItsOwn) {
    SampleSettings sample;
    PipelineManager manager(std::make_shared<SettingsManager>());
    const auto startTime = [&] { return replayParamsOf(manager).start; };
    ASSERT_TRUE(playback(manager, sample.path, 1.0f, "", 5.0f));
    ASSERT_TRUE(manager.seek(std::chrono::milliseconds(12900))) << manager.getLastError();
    EXPECT_FLOAT_EQ(startTime(), 17.0f);
    EXPECT_TRUE(manager.isRunning());
    ASSERT_TRUE(manager.seek(std::chrono::seconds(3))) << manager.getLastError();
    EXPECT_FLOAT_EQ(startTime(), 8.0f);
    EXPECT_EQ(manager.getMode(), RawDataPipeline::REPLAY);

    ASSERT_TRUE(manager.stop(true));
    ASSERT_TRUE(playback(manager, sample.path, 1.0f, "", 2.0f));
    ASSERT_TRUE(manager.seek(std::chrono::seconds(1))) << manager.getLastError();
    EXPECT_FLOAT_EQ(startTime(), 3.0f);
    EXPECT_TRUE(manager.stop(true));
}

TEST_F(PipelineManagerReplayTest, StepNeedsAPausedPlaybackAndReplayRestartsPlaying) {
    SampleSettings sample;
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(playback(manager, sample.path, 1.0f));
    ASSERT_TRUE(manager.start(true));
    EXPECT_FALSE(manager.step(std::chrono::milliseconds(100)));
    EXPECT_EQ(manager.getLastError(), "Cannot step when playback is on. Please pause the playback.");
    ASSERT_TRUE(waitFor([&] { return manager.pause() && manager.isPaused(); }));
    // At once, without a retry: a pause right after the start holds the player's clock too.
    EXPECT_TRUE(manager.step(std::chrono::milliseconds(100))) << manager.getLastError();
    EXPECT_TRUE(manager.step(std::chrono::milliseconds(100))) << manager.getLastError();
    EXPECT_TRUE(manager.replay()) << manager.getLastError();
    EXPECT_TRUE(manager.isRunning());
    EXPECT_FALSE(manager.isPaused());
    EXPECT_TRUE(manager.stop(true));
}

// A replay restarts the playback as it was built: from its own start (not from where a seek went
// on), at its speed, and looping when it looped.
TEST_F(PipelineManagerReplayTest, AReplayRestartsAtThePlaybacksStartAndKeepsItsLoopAndSpeed) {
    SampleSettings sample;
    PipelineManager manager(std::make_shared<SettingsManager>());
    std::atomic<int> loops{0};
    manager.connectResetTracker([&](bool restart) { loops += restart ? 1 : 0; });
    ASSERT_TRUE(playback(manager, sample.path, 128.0f, "", 2.0f, true)) << manager.getLastError();
    ASSERT_TRUE(manager.seek(std::chrono::seconds(3))) << manager.getLastError();
    ASSERT_TRUE(manager.replay()) << manager.getLastError();
    const ReplayParams params = replayParamsOf(manager);
    EXPECT_FLOAT_EQ(params.start, 2.0f);
    EXPECT_FLOAT_EQ(params.factor, 128.0f);
    EXPECT_FALSE(params.paused);
    EXPECT_TRUE(params.loop);
    // Two loop backs: a replay that dropped the flag plays once and stops.
    EXPECT_TRUE(waitFor([&] { return loops.load() >= 2; }, std::chrono::seconds(60)));
    EXPECT_TRUE(manager.isRunning());
    EXPECT_TRUE(manager.stop(true));
}

TEST_F(PipelineManagerReplayTest, RebuildingTheTrackingDuringAReplayEndsTheCsvOutputAndKeepsRunning) {
    SampleSettings sample;
    const std::string csv = sample.folder.file("out.csv");
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(playback(manager, sample.path, 4.0f, csv));
    ASSERT_TRUE(manager.start(true));
    ASSERT_TRUE(waitFor([&] { return linesOf(readFile(csv)).size() > 3; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(manager.resetTrackable(true)) << manager.getLastError();
    }
    const std::size_t lines = linesOf(readFile(csv)).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(linesOf(readFile(csv)).size(), lines);
    EXPECT_EQ(manager.getCloudPipelines().size(), 2u);
    EXPECT_TRUE(manager.stop(true));
}

TEST_F(PipelineManagerReplayTest, StopAndInitializeInALoopLeaveNothingRunning) {
    SampleSettings sample;
    PipelineManager manager(std::make_shared<SettingsManager>());
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(playback(manager, sample.path, 16.0f)) << manager.getLastError();
        ASSERT_TRUE(manager.start(true));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(manager.stop(true));
    }
    EXPECT_FALSE(manager.isRunning());
}

}  // namespace
}  // namespace pipeline_manager_test
}  // namespace varnello
