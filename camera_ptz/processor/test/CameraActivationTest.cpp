// The activation run over fake drivers: started cameras counted, a camera whose attempts fail and
// one that never answers shut down (the latter's activation handed back still running), the
// waiting ended by a stop, an empty set refused.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/processor/CameraActivation.h>
#include <logging_manager/testing/LogCapture.h>
#include <ptz_driver_fake/FakePtzDriver.h>

using namespace ptz_camera;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<ptz_test::FakePtzDriver> camera(const std::string& name, const std::string& ip) {
    CameraConfig cfg;
    cfg.name = name;
    cfg.ip = ip;
    return std::make_shared<ptz_test::FakePtzDriver>(cfg);
}

TEST(CameraActivationTest, CountsTheStartedAndShutsDownTheRest) {
    LogCapture::instance().clear();
    const auto answers = camera("answers", "10.0.0.1");
    const auto refuses = camera("refuses", "10.0.0.2");
    const auto silent = camera("silent", "10.0.0.3");
    const auto second = camera("second try", "10.0.0.4");
    refuses->failActivations(2);
    second->failActivations(1);
    silent->holdActivations(true);
    const CameraMap cameras = {
        {"10.0.0.1", answers}, {"10.0.0.2", refuses}, {"10.0.0.3", silent}, {"10.0.0.4", second}};

    // Few, short passes: what is tested is that the run ends, not how long it waits.
    ActivationRun run = activateCameras(cameras, 3, 20ms);
    EXPECT_EQ(run.started, 2u);
    EXPECT_EQ(run.shutDown, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
    EXPECT_FALSE(run.failure);
    ASSERT_EQ(run.running.size(), 1u);
    EXPECT_EQ(refuses->callCount("shutDown"), 1u);
    EXPECT_EQ(silent->callCount("shutDown"), 1u);
    EXPECT_EQ(answers->callCount("shutDown"), 0u);
    EXPECT_EQ(second->activations(), 2u);
    const auto errors = LogCapture::instance().messagesOf("error", "PTZ Camera Processor");
    EXPECT_NE(
        std::find(errors.begin(), errors.end(),
                  "ptz_camera::Processor::startCameras() SHUT DOWN CAMERA: silent as IP: 10.0.0.3 not responding"),
        errors.end());

    silent->holdActivations(false);
    ASSERT_EQ(run.running[0].wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(run.running[0].get());
}

TEST(CameraActivationTest, AStopEndsTheWaitingWhileACameraStillDoesNotAnswer) {
    const auto silent = camera("silent", "10.0.0.3");
    silent->holdActivations(true);
    std::atomic<bool> closing{false};
    // Waiting that only the stop can end within the test's bound.
    auto run = std::async(std::launch::async, [&] {
        return activateCameras({{"10.0.0.3", silent}}, 100000, 20ms, [&] { return closing.load(); });
    });
    closing = true;
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    ActivationRun result = run.get();
    EXPECT_EQ(result.started, 0u);
    EXPECT_EQ(result.shutDown, std::vector<std::string>{"10.0.0.3"});
    ASSERT_EQ(result.running.size(), 1u);
    silent->holdActivations(false);
    ASSERT_EQ(result.running[0].wait_for(10s), std::future_status::ready);
}

TEST(CameraActivationTest, AnEmptySetIsRefused) { EXPECT_THROW(activateCameras({}), std::runtime_error); }

}  // namespace
