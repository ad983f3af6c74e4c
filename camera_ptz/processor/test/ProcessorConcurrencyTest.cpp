// The processor with its real control logic under every thread that enters it at once: the
// pipeline's slots, the rules' timing changes (the timing thread started and stopped), the
// commands over the board, the worker with the drivers' completions, the drivers' state reports,
// and the end of the processor while commands keep arriving. What it shows is the absence of
// deadlocks, crashes and (under ThreadSanitizer) races, over a fixed number of rounds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <message_board/CommandSender.h>
#include <message_board/MessageBoard.h>
#include <ytl/ScopedConnection.h>

#include "CommandTestSupport.h"
#include "ControlTestSupport.h"
#include "ProcessorTestSupport.h"

using namespace ptz_camera;
using namespace ptz_test;
using namespace std::chrono_literals;

namespace {

constexpr int ROUNDS = 300;

void send(const std::string& command, const std::string& params) {
    auto parameters = std::make_shared<varnello::json::CommandInterface::InOutParameters>();
    parameters->params = parseJson(params);
    parameters->success = true;
    varnello::json::CommandRequest request;
    request.group = "PTZ";
    request.id = command;
    varnello::json::CommandSender(varnello::messaging::MessageBoard::instance()).deliver(request, parameters);
}

TEST_F(ProcessorTest, EveryThreadThatEntersTheProcessorAtOnce) {
    auto processor = std::make_unique<Processor>(
        transforms_, settings_, modelsPath_, [this] { ++saves_; }, &makeProcessorControl, shortWaits());
    ASSERT_TRUE(processor->insertCamera(fakeCamera("a", "10.0.0.1")));
    ASSERT_TRUE(processor->insertCamera(fakeCamera("b", "10.0.0.2")));
    ASSERT_EQ(processor->startCameras(), 2u);
    std::atomic<int> published{0};
    const varnello::ytl::ScopedConnection republished =
        processor->connectTrackackableCamera([&](const varnello::pellin::CameraTrackableValuesMap&) { ++published; });
    std::atomic<int> states{0};
    const varnello::ytl::ScopedConnection reports =
        processor->connectCameraStateUpdate([&](Processor::StateReport) { ++states; });
    processor->slotRuleChange(ptzRules({{1, {3, true}}}));

    std::vector<std::future<void>> threads;
    const auto run = [&](std::function<void(int)> step) {
        threads.push_back(std::async(std::launch::async, [step] {
            for (int round = 0; round < ROUNDS; ++round) {
                step(round);
            }
        }));
    };
    Processor& p = *processor;
    run([&](int round) { p.slotTrackableMap(trackables({{1, at(10.0f + round % 7, 2)}, {2, at(-5, 3)}}, round + 1)); });
    run([&](int round) {
        p.slotContainedTrackables({{zone(1), {1, 2}}});
        p.slotEventZoneViolations(violation(1 + round % 2), round % 3 == 0 ? varnello::pellin::CameraFollow::Stop
                                                                           : varnello::pellin::CameraFollow::Start);
        if (round % 10 == 9) {
            p.slotDeletions({varnello::pellin::TrackableID(2)});
        }
    });
    run([&](int round) {
        p.slotCameraTimingChange(cameraTiming(round % 2 == 0));
        p.assignCameras();
    });
    run([&](int round) {
        const std::string ip = round % 2 == 0 ? "10.0.0.1" : "10.0.0.2";
        send("AbsoluteMoveCamera", R"({"ip":")" + ip + R"(","ptz":[10,5,1]})");
        send("GetAbsoluteCameraPos", R"({"ip":")" + ip + R"("})");
        send("SetCameraFollowObject",
             R"({"ip":")" + ip + R"(","id":1,"on":)" + (round % 4 < 2 ? "true" : "false") + "}");
        send("GetCameras", "{}");
        if (round % 25 == 24) {
            send("SetPTZControlEnabled", R"({"enabled":)" + std::string(round % 50 == 49 ? "true" : "false") + "}");
        }
    });
    run([&](int) {
        fakeDriver("10.0.0.1")->reportState(0, "", "{}");
        fakeDriver("10.0.0.2")->reportState(0, "", "{}");
    });
    for (std::future<void>& thread : threads) {
        ASSERT_EQ(thread.wait_for(120s), std::future_status::ready);
    }
    EXPECT_EQ(published.load(), ROUNDS);
    EXPECT_EQ(states.load(), 2 * ROUNDS);

    // The end while commands keep coming: they find the processor, or no handler at all.
    std::atomic<bool> stop{false};
    auto commands = std::async(std::launch::async, [&] {
        while (!stop) {
            send("AbsoluteMoveCamera", R"({"ip":"10.0.0.1","ptz":[1,2,1]})");
            send("GetCameras", "{}");
        }
    });
    std::this_thread::sleep_for(5ms);
    processor.reset();
    stop = true;
    ASSERT_EQ(commands.wait_for(30s), std::future_status::ready);
}

}  // namespace
