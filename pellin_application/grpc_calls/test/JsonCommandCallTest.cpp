// SendJsonText against python3-grpcio clients on a playback (whose rules and counter-line
// servers answer): a reply of the rules server, the command table and its permissions, broken
// and too deeply nested JSON, groups nobody serves, the PTZ check, and one push after a counter
// line was added.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <message_board/CommandInterface.h>
#include <message_board/MessageBoard.h>
#include <pellin_application/grpc_server/PubSubSignals.h>
#include <varnello/pellin/protobuf/server_message.pb.h>

#include "CallsServer.h"
#include "testing/TreePath.h"

namespace {

namespace pb = varnello::pellin::protobuf;

const char LINE[] = R"({"name":"L1","Points":[{"x":0,"y":0},{"x":5,"y":0}],"UserDirection":{"Point0":{"x":1,"y":-1},)"
                    R"("Point1":{"x":1,"y":1},"segmentIndex":0,"direction":"FORWARD"},"enabled":true})";

class JsonCommandCallTest : public CallsServer {
protected:
    void SetUp() override {
        CallsServer::SetUp();
        std::filesystem::copy(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"),
                              root_ / "datasets" / "sample", std::filesystem::copy_options::recursive);
        pushes_ = server_->grpcServer().pubSubSignals()->jsonPush.connect(
            [this](const std::shared_ptr<const pb::JsonPush>& push, const std::string&) {
                const std::lock_guard<std::mutex> lock(mutex_);
                texts_.push_back(push->text());
            });
    }
    void TearDown() override {
        pushes_.disconnect();
        CallsServer::TearDown();
    }

    /// The pushes up to a marker published last (the queue delivers in order), without it.
    std::vector<std::string> pushesSoFar() {
        pb::JsonPush marker;
        marker.set_text("marker");
        server_->grpcServer().publishJsonPush(marker, "");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (!texts_.empty() && texts_.back() == "marker") {
                    return {texts_.begin(), texts_.end() - 1};
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the marker did not arrive";
        return {};
    }

    std::mutex mutex_;
    std::vector<std::string> texts_;
    varnello::ytl::Connection pushes_;
};

TEST_F(JsonCommandCallTest, CommandsReachTheirServersWithTheirPermissions) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    expectAnswers({
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}", "0||{\"result\":true}"},
        {jsonCall("any", command("RULES", "GetRules", "{}")),
         "0||{\"text\":\"{\\\"reply\\\":\\\"OK\\\",\\\"result\\\":[]}\\n\"}"},
        {jsonCall("any", command("RULES", "AddRule", "{}")),
         "16|Client any doesn't have enough permission for JsonCommandCall|"},
        // The owner's command reaches the rules server, which refuses the empty rule.
        {jsonCall("owner", command("RULES", "AddRule", "{}")),
         "3|{\"reply\": \"FAIL\", \"error\": \"No such node (type)\"}|"},
        {jsonCall("any", command("RULES", "getrules")),
         "16|Client any doesn't have enough permission for JsonCommandCall|"},
        {jsonCall("any", "{"), "3|Parsing JSON message failed: 'expected key string' in: {|"},
        {jsonCall("any", deep),
         "3|Parsing JSON message failed: 'document nested deeper than 256 levels' in: " + deep + "|"},
        {jsonCall("any", R"({"group":"RULES"})"), "10|No such node (command)|"},
        {jsonCall("any", command("RULEZ", "GetRules")), "12|No command server for RULEZ:GetRules|"},
        {jsonCall("owner", command("SENSORS", "SetSensorCredentials", R"({"password":"secret"})")),
         "12|No command server for SENSORS:SetSensorCredentials|"},
        {jsonCall("any", command("PTZ", "GetCameras")),
         "10|PipelineManager is uninitialized. Please initialize before accessing members. PTZ is not supported in "
         "playback.|"},
        {jsonCall("owner", command("COUNTERLINE", "AddCounterLine", LINE)),
         "0||{\"text\":\"{\\\"reply\\\": \\\"OK\\\"}\"}"},
        {jsonCall("owner", command("RULES", "AddCounterLine", LINE)), "12|No command server for RULES:AddCounterLine|"},
    });
    const std::vector<std::string> pushes = pushesSoFar();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].rfind(
                  R"({"group" : "COUNTERLINE","command" :  {"id": "State","mode": "AddCounterLine","params":)", 0),
              0u)
        << pushes[0];
    EXPECT_NE(pushes[0].find("\"name\": \"L1\""), std::string::npos) << pushes[0];
}

/// A command server whose camera never answers: each command waits until the test releases it,
/// or at most `CAP` (under the client's deadline, so that a command held behind it still answers).
class SilentCameraServer {
public:
    static constexpr auto CAP = std::chrono::seconds(15);

    SilentCameraServer(const std::string& group, const std::string& command) : group_(group), command_(command) {
        id_ =
            varnello::messaging::MessageBoard::instance().subscribeWithId<varnello::json::CommandInterface::Parameters>(
                group_, command_, [this](const varnello::json::CommandInterface::Parameters& parameters) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    entered_ = true;
                    changed_.notify_all();
                    if (!changed_.wait_for(lock, CAP, [this] { return released_; })) {
                        capped_ = true;
                    }
                    parameters->reply = "{\"reply\":\"OK\"}";
                });
    }
    ~SilentCameraServer() { varnello::messaging::MessageBoard::instance().unsubscribe(group_, command_, id_); }

    bool waitUntilEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, CAP, [this] { return entered_; });
    }
    /// Releases the command; whether it still waited (it was not let go by the cap).
    bool release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
        return !capped_;
    }

private:
    std::string group_;
    std::string command_;
    varnello::messaging::EventDispatcher::SubscriptionId id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    bool capped_ = false;
};

// A command whose server waits on a camera holds only its own group: a rules command sent while it
// waits is answered, and the waiting command is answered once its camera is let go.
TEST_F(JsonCommandCallTest, AWaitingCommandHoldsNoOtherGroup) {
    expectAnswers({{"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}", "0||{\"result\":true}"}});
    SilentCameraServer camera("JSON:CAMERA_TEST", "GetAbsoluteCameraPos");
    auto waiting = std::async(std::launch::async, [this] {
        return run({jsonCall("any", command("CAMERA_TEST", "GetAbsoluteCameraPos", R"({"ip":"10.9.0.8"})"))},
                   "waiting.txt");
    });
    ASSERT_TRUE(camera.waitUntilEntered());
    const std::vector<std::string> other = run({jsonCall("any", command("RULES", "GetRules", "{}"))}, "other.txt");
    const bool stillWaiting = camera.release();
    EXPECT_EQ(other, std::vector<std::string>{"0||{\"text\":\"{\\\"reply\\\":\\\"OK\\\",\\\"result\\\":[]}\\n\"}"});
    EXPECT_TRUE(stillWaiting) << "the rules command was answered only after the waiting command";
    EXPECT_EQ(waiting.get(), std::vector<std::string>{"0||{\"text\":\"{\\\"reply\\\":\\\"OK\\\"}\"}"});
}

}  // namespace
