// The Playback call against python3-grpcio clients: the guards, the recording list of a nested
// tree, SET_YREC's checks, pause, resume, step and seek with their time stamps, the speed
// changes at their bounds, a seek after a speed change counting from the playback's start, and a
// step the player fails (a file of the recording gone) answered as failed and never announced.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pellin_application/grpc_server/PubSubSignals.h>
#include <varnello/pellin/protobuf/server_message.pb.h>

#include "CallsServer.h"
#include "testing/PortLockEnvironment.h"
#include "testing/TreePath.h"

namespace {

namespace fs = std::filesystem;
namespace pb = varnello::pellin::protobuf;

// The program's tests run the sample's settings, whose publishers listen on fixed ports: held
// machine-wide while they run (once for the whole program: a second lock of one port would wait
// for the first).
const auto* const SAMPLE_PUBLISHER_PORT_LOCKS =
    ::testing::AddGlobalTestEnvironment(new varnello::test_support::PortLockEnvironment({17161, 17175, 17176}));

const std::string PLAYBACK_OK = "0||{\"result\":true}";
const std::string PLAYBACK_NOT_RUNNING = "9|PipelineManager isn't running on server side|";

class PlaybackCallTest : public CallsServer {
protected:
    void SetUp() override {
        CallsServer::SetUp();
        const fs::path datasets = root_ / "datasets";
        fs::copy(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"), datasets / "sample",
                 fs::copy_options::recursive);
        fs::create_directories(datasets / "sample" / "inside");
        fs::copy(datasets / "sample" / "settings.xml", datasets / "sample" / "inside" / "settings.xml");
        fs::create_directories(datasets / "group" / "nested");
        fs::copy(datasets / "sample" / "settings.xml", datasets / "group" / "nested" / "settings.xml");
        fs::create_directories(datasets / "plain");
    }

    struct Replay {
        std::string path;
        float startTime = 0.0f;
        float factor = 0.0f;
        bool paused = false;
        bool loop = false;
    };
    Replay replay() {
        Replay r;
        manager_->getReplayParams(r.path, r.startTime, r.factor, r.paused, r.loop);
        return r;
    }
    /// The replay factor after the command, from a factor set just before.
    float factorAfter(float factor, const std::string& command) {
        const Replay r = replay();
        manager_->setReplayParams(r.path, r.startTime, factor, false, r.loop);
        expectAnswers({{"call Playback owner {\"cmd\":\"" + command + "\"}", PLAYBACK_OK}});
        return replay().factor;
    }
};

TEST_F(PlaybackCallTest, GuardsListAndSelectionWhileStopped) {
    const std::vector<std::string> lines =
        run({"open_until o owner", "call Playback owner {\"cmd\":\"GET_YREC_LIST\"}"});
    ASSERT_EQ(lines.size(), 2u);
    const std::string& list = lines[1];
    EXPECT_EQ(list.rfind("0||{\"result\":true,\"yrecList\":[", 0), 0u) << list;
    for (const char* name : {"\"sample\"", "\"sample/inside\"", "\"group/nested\""}) {
        EXPECT_NE(list.find(name), std::string::npos) << name << " in " << list;
    }
    EXPECT_EQ(list.find("plain"), std::string::npos) << list;
    EXPECT_EQ(list.find("\"group\""), std::string::npos) << list;
    expectAnswers({
        {"call Playback owner {\"cmd\":\"SPEED_UP\"}", PLAYBACK_NOT_RUNNING},
        {"call Playback owner {\"cmd\":\"STEP\"}", PLAYBACK_NOT_RUNNING},
        {"call Playback owner {\"cmd\":\"REPLAY\"}", "9|Pipeline needs to switch to Playback mode|"},
        {"call Playback owner {\"cmd\":9}", "3|Unsupported playback command: 9|"},
        {"call Playback owner {\"cmd\":\"SET_YREC\",\"yrec_name\":\"../datasets/sample\"}", "5|Invalid Yrec path|"},
        {"call Playback owner {\"cmd\":\"SET_YREC\",\"yrec_name\":\"plain\"}",
         "5|Could not find settings file of the Yrec:plain|"},
        {"call Playback owner {\"cmd\":\"SET_YREC\",\"yrec_name\":\"sample\"}", PLAYBACK_OK},
        {"call Playback other {\"cmd\":\"GET_YREC_LIST\"}",
         "16|Client other doesn't have enough permission for PlaybackCall|"},
    });
    EXPECT_EQ(manager_->getMode(), varnello::pellin::modules::PipelineManager::PipelineMode::REPLAY);
    fs::remove_all(root_ / "datasets");
    expectAnswers({{"call Playback owner {\"cmd\":\"GET_YREC_LIST\"}",
                    "5|Could not find path: " + (root_ / "datasets").string() + "/|"}});
}

TEST_F(PlaybackCallTest, PauseStepResumeAndSeekOnAPlayback) {
    expectAnswers({
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}", PLAYBACK_OK},
        {"call Playback owner {\"cmd\":\"STEP\"}", "9|PipelineManager needs to be paused before calling this API|"},
        {"call Playback owner {\"cmd\":\"PAUSE\"}", PLAYBACK_OK},
        {"call Playback owner {\"cmd\":\"STEP\",\"timestamp\":\"1970-01-01T00:00:00.000999999Z\"}", PLAYBACK_OK},
        {"call Playback owner {\"cmd\":\"STEP\",\"timestamp\":\"1969-12-31T23:59:59Z\"}",
         "3|Invalid playback time stamp|"},
        {"call Playback owner {\"cmd\":\"SEEK\",\"timestamp\":\"9999-12-31T23:59:59Z\"}",
         "3|Invalid playback time stamp|"},
        {"call Playback owner {\"cmd\":\"RESUME\"}", PLAYBACK_OK},
        {"call Playback owner {\"cmd\":\"SEEK\",\"timestamp\":\"1970-01-01T00:00:12.500Z\"}", PLAYBACK_OK},
    });
    EXPECT_FLOAT_EQ(replay().startTime, 12.0f) << "whole seconds from the playback's start";
}

TEST_F(PlaybackCallTest, SpeedChangesStopAtTheirBoundsAndASeekStillCountsFromTheStart) {
    // Paused, so that the replay (20 s at up to 128 times its pace) is still there for every command.
    expectAnswers({{"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}", PLAYBACK_OK},
                   {"call Playback owner {\"cmd\":\"PAUSE\"}", PLAYBACK_OK}});
    EXPECT_FLOAT_EQ(factorAfter(100.0f, "SPEED_UP"), 128.0f);
    EXPECT_FLOAT_EQ(factorAfter(128.0f, "SPEED_UP"), 128.0f);
    EXPECT_FLOAT_EQ(factorAfter(0.0015f, "SLOW_DOWN"), 0.001f);
    EXPECT_FLOAT_EQ(factorAfter(1.0f, "SLOW_DOWN"), 0.5f);
    EXPECT_FALSE(replay().paused) << "a speed change clears the start-paused flag";
    EXPECT_TRUE(manager_->isPaused()) << "and leaves the player as it is";
    // A speed change 3 s into the replay moves the start time there; the seek's origin stays.
    const Replay moved = replay();
    manager_->setReplayParams(moved.path, 3.0f, moved.factor, false, moved.loop);
    expectAnswers({{"call Playback owner {\"cmd\":\"SEEK\",\"timestamp\":\"1970-01-01T00:00:05Z\"}", PLAYBACK_OK}});
    EXPECT_FLOAT_EQ(replay().startTime, 5.0f);
}

/// The server messages' play states as the PubSub calls would send them, counted up to a marker.
class SteppedMessages {
public:
    explicit SteppedMessages(varnello::pellin::grpc_server::GrpcAsyncServer& server) : server_(server) {
        connection_ = server.pubSubSignals()->serverMessage.connect(
            [this](const std::shared_ptr<const pb::ServerMessage>& message, const std::string&) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (message->content() == MARKER) {
                    ++markers_;
                } else if (message->has_play_msg() && message->play_msg().state() == pb::PlayMessage::REPLAY_STEPPED) {
                    ++stepped_;
                }
            });
    }
    ~SteppedMessages() { connection_.disconnect(); }
    SteppedMessages(const SteppedMessages&) = delete;
    SteppedMessages& operator=(const SteppedMessages&) = delete;

    /// The REPLAY_STEPPED messages published so far: a marker published last (the queue delivers
    /// in order) has come through; -1 when it did not within 20 s.
    int soFar() {
        pb::ServerMessage marker;
        marker.set_content(MARKER);
        int awaited = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            awaited = markers_ + 1;
        }
        server_.publishServerMessage(marker, "");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (markers_ >= awaited) {
                    return stepped_;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    static constexpr const char* MARKER = "marker";
    varnello::pellin::grpc_server::GrpcAsyncServer& server_;
    std::mutex mutex_;
    int markers_ = 0;
    int stepped_ = 0;
    varnello::ytl::Connection connection_;
};

// The player reads a source's numbered files one after the other and opens the next only when the
// one before ends. A second file removed while the playback is paused makes a step across the end
// of the first fail inside the player, past every guard of the call.
TEST_F(PlaybackCallTest, AStepThePlayerFailsIsRefusedWithItsErrorAndNotAnnounced) {
    const fs::path recording = root_ / "datasets" / "sample";
    fs::copy_file(recording / "LidarA.y00", recording / "LidarA.y01");
    SteppedMessages messages(server_->grpcServer());
    expectAnswers({
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}", PLAYBACK_OK},
        {"call Playback owner {\"cmd\":\"PAUSE\"}", PLAYBACK_OK},
        {"call Playback owner {\"cmd\":\"STEP\",\"timestamp\":\"1970-01-01T00:00:00.001Z\"}", PLAYBACK_OK},
    });
    ASSERT_EQ(messages.soFar(), 1) << "the step that ran is announced once";
    ASSERT_TRUE(fs::remove(recording / "LidarA.y01"));
    // A minute: past the end of the 20 s first file.
    expectAnswers({{"call Playback owner {\"cmd\":\"STEP\",\"timestamp\":\"1970-01-01T00:01:00Z\"}",
                    "10|Failed to open " + (recording / "LidarA.y01").string() + "|"}});
    EXPECT_EQ(messages.soFar(), 1) << "a failed step is not announced";
    EXPECT_EQ(manager_->getLastError(), "Failed to open " + (recording / "LidarA.y01").string());
}

}  // namespace
