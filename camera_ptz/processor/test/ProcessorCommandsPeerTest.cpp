// The "PTZ" commands against a real peer: fake_camera.py (python3) as a VAPIX camera on loopback,
// driven by the VAPIX plug-in loaded from the library folder. Whole command texts go through the
// command sender: a camera added, moved, aimed, listed (the list read by python3's json) and
// removed; then a processor destroyed while a move and an AddCamera wait for cameras that do not
// answer, as a re-initialisation does.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/camera/IO_Base.h>
#include <camera_ptz/processor/Processor.h>
#include <core/TransformManager.h>
#include <message_board/CommandSender.h>
#include <message_board/MessageBoard.h>
#include <settings_manager/SettingsManager.h>

#include "CameraTestSupport.h"
#include "FakeCamera.h"
#include "HttpTestSupport.h"
#include "PythonJson.h"

using namespace ptz_camera;
using namespace std::chrono_literals;
using ptz_test::FakeCamera;
using ptz_test::waitUntil;

namespace {

const char* const OK = R"({"reply": "OK"})";

class ProcessorCommandsPeerTest : public ptz_test::RootFolderTest {
protected:
    // A request to a camera that did not answer outlives its processor up to its time-out; the
    // process must not end under it.
    void TearDown() override {
        EXPECT_TRUE(IO_Base::awaitEnd(10s)) << "a camera request still runs after its test";
        ptz_test::RootFolderTest::TearDown();
    }

    std::unique_ptr<Processor> makeProcessor() {
        return std::make_unique<Processor>(transforms, settings, folder_ + "/models.json", [] {});
    }

    // A whole command text through the sender, as the service's JSON command call sends it.
    static varnello::json::CommandOutcome command(const std::string& id, const std::string& params) {
        const varnello::json::CommandSender sender(varnello::messaging::MessageBoard::instance());
        return sender.send(R"({"group": "PTZ", "command": {"id": ")" + id + R"(", "params": )" + params + "}}",
                           [](const std::string&, const std::string&) { return true; });
    }

    static std::string addParams(const FakeCamera& fake, const std::string& name) {
        return R"({"PTZCamera": {"name": ")" + name + R"(", "type": "vapix", "ip": ")" + fake.ip() +
               R"(", "user_name": ")" + fake.user + R"(", "password": ")" + fake.password + R"("}})";
    }

    static std::size_t requestsStarting(const FakeCamera& fake, const std::string& prefix) {
        std::size_t count = 0;
        for (const std::string& request : fake.requests()) {
            count += request.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // A started camera is first sent home, which holds its other tasks back until it answers.
    static bool wentHome(Processor& processor, const FakeCamera& fake) {
        return waitUntil([&] {
            const std::shared_ptr<ControlInterface> camera = processor.getCamera(fake.ip());
            return requestsStarting(fake, "/axis-cgi/com/ptz.cgi?gotoserverpresetname=") == 1 && camera &&
                   !camera->logicalBlock();
        });
    }

    varnello::TransformManager transforms;
    varnello::SettingsManager settings;
};

TEST_F(ProcessorCommandsPeerTest, ACameraIsAddedMovedAimedListedAndRemovedByCommand) {
    ptz_test::traceAndClearLog();
    FakeCamera fake("digest");
    const auto processor = makeProcessor();
    const std::string ip = R"({"ip": ")" + fake.ip() + R"(")";

    const varnello::json::CommandOutcome added = command("AddCamera", addParams(fake, "axis"));
    EXPECT_EQ(added.status, varnello::json::CommandSender::STATUS_OK) << added.statusText;
    EXPECT_EQ(added.reply, OK);
    ASSERT_TRUE(wentHome(*processor, fake)) << ::testing::PrintToString(fake.requests());

    EXPECT_EQ(command("AbsoluteMoveCamera", ip + R"(, "ptz": [12.5, -4, 1]})").reply, OK);
    EXPECT_TRUE(waitUntil([&] { return requestsStarting(fake, "/axis-cgi/com/ptz.cgi?pan=12.5&tilt=-4&") == 1; }));
    const std::size_t moves = requestsStarting(fake, "/axis-cgi/com/ptz.cgi?pan=");
    EXPECT_EQ(command("PointCamera", ip + R"(, "xyz": [10, 0, 0], "zoom": 1})").reply, OK);
    EXPECT_TRUE(waitUntil([&] { return requestsStarting(fake, "/axis-cgi/com/ptz.cgi?pan=") > moves; }));

    const varnello::json::CommandOutcome listed = command("GetCameras", "{}");
    EXPECT_EQ(listed.status, varnello::json::CommandSender::STATUS_OK);
    EXPECT_EQ(ptz_test::runPython("import json, sys; cameras = json.load(open(sys.argv[1]))[\"result\"]; "
                                  "camera = cameras[0][\"PTZCamera\"]; "
                                  "print(len(cameras), camera[\"name\"], camera[\"ip\"], \"password\" in camera)",
                                  listed.reply),
              "1 axis " + fake.ip() + " False\n");

    EXPECT_EQ(command("RemoveCamera", ip + "}").reply, OK);
    EXPECT_EQ(command("GetCameras", "{}").reply, R"({"reply": "OK","result": []})");
    const varnello::json::CommandOutcome gone = command("AbsoluteMoveCamera", ip + R"(, "ptz": [1, 2, 3]})");
    EXPECT_EQ(gone.status, varnello::json::CommandSender::STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(gone.reply, R"({"reply": "FAIL", "result":"No PTZ camera with IP )" + fake.ip() + R"( found"})");
    EXPECT_TRUE(ptz_test::nowhereLogged(fake.password));
}

TEST_F(ProcessorCommandsPeerTest, AReinitialisationWithAMoveAndAnAddCameraOutstandingEnds) {
    FakeCamera moving("digest");
    FakeCamera silent("digest");
    auto processor = makeProcessor();
    ASSERT_EQ(command("AddCamera", addParams(moving, "moving")).reply, OK);
    ASSERT_TRUE(wentHome(*processor, moving));

    // The move's request is held by its camera; the second camera holds its activation.
    moving.rule("/axis-cgi/com/ptz.cgi?pan=", "hold");
    EXPECT_EQ(command("AbsoluteMoveCamera", R"({"ip": ")" + moving.ip() + R"(", "ptz": [1, 2, 3]})").reply, OK);
    ASSERT_TRUE(waitUntil([&] { return moving.held() == 1; }));
    silent.rule("/", "hold");
    std::future<varnello::json::CommandOutcome> adding =
        std::async(std::launch::async, [&] { return command("AddCamera", addParams(silent, "silent")); });
    ASSERT_TRUE(waitUntil([&] { return silent.held() == 1; }));

    // The old processor goes while both wait; the command in flight is answered before the
    // cameras are, and no later command reaches the old processor.
    std::future<void> closing = std::async(std::launch::async, [&] { processor.reset(); });
    ASSERT_EQ(adding.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(adding.get().reply.empty());
    moving.control("/_release");
    silent.control("/_release");
    ASSERT_EQ(closing.wait_for(60s), std::future_status::ready);

    processor = makeProcessor();
    EXPECT_EQ(command("GetCameras", "{}").reply, R"({"reply": "OK","result": []})");
}

}  // namespace
