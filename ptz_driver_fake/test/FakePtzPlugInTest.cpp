// The fake driver plug-in as the PTZ processor finds it (registered with the plug-in manager from
// the test-only plug-in folder, group "PTZ", name "fake"; never in the library folder the server's
// factory searches), and the fake's contract the processor's tests rely on: every call recorded,
// completions at once or held until the test releases them.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/camera/CameraConfig.h>
#include <plugin_manager/PluginManager.h>
#include <ptz_driver_fake/FakePtzDriver.h>
#include <ptz_driver_fake/FakePtzPlugIn.h>

using namespace ptz_camera;
using namespace ptz_test;

namespace {

// Asks with the server's own library folder, as the factory would. The module is found only
// because it was registered under this name beforehand. The cast gives null if another type
// answers to "fake".
FakePtzPlugIn* fakePlugIn() {
    PtzPlugIn* plugin = varnello::PluginManager::instance().getPlugin<PtzPlugIn>(
        varnello::PluginManager::deployedLibDir(), ".*ptz_driver.*", "PTZ", "fake", "PLUGIN_");
    return dynamic_cast<FakePtzPlugIn*>(plugin);
}

CameraConfig camera(const std::string& ip) {
    CameraConfig cfg;
    cfg.name = "cam-" + ip;
    cfg.ip = ip;
    return cfg;
}

// Drivers made directly, as the later tests do, never enter the plug-in's list, so the total
// checked at the end counts only those created here.
TEST(FakePtzPlugInTest, LoadsByNameAndKeepsTheDriversItMade) {
    FakePtzPlugIn* plugin = fakePlugIn();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->group(), "PTZ");
    std::shared_ptr<ControlInterface> a = plugin->create(camera("10.0.0.1"));
    std::shared_ptr<ControlInterface> b = plugin->create(camera("10.0.0.2"));
    ASSERT_NE(std::dynamic_pointer_cast<FakePtzDriver>(a), nullptr);
    // The vector returned here is a temporary, so its shared pointers are gone by the end of the
    // statement and do not keep the driver alive past the reset below.
    ASSERT_EQ(plugin->drivers("10.0.0.2").size(), 1u);
    EXPECT_EQ(plugin->drivers("10.0.0.2").front().get(), b.get());
    // Drops the last owner. The plug-in's weak reference expires, and the driver vanishes from
    // both the lookup by address and the full list.
    b.reset();
    EXPECT_TRUE(plugin->drivers("10.0.0.2").empty());
    EXPECT_EQ(plugin->drivers().size(), 1u);
}

TEST(FakePtzPlugInTest, LivesOutsideTheLibraryFolderTheServerSearches) {
    ASSERT_NE(FakePtzPlugIn::registerPlugIn(), nullptr);
    // Registering again and looking up by name must give the same object; a second instance would
    // have its own, empty list of drivers.
    EXPECT_EQ(FakePtzPlugIn::registerPlugIn(), fakePlugIn());
    const std::filesystem::path library = varnello::PluginManager::deployedLibDir();
    ASSERT_TRUE(std::filesystem::is_directory(library));
    // Searches subfolders too, so a copy of the module placed anywhere below the server's folder
    // fails the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(library)) {
        EXPECT_NE(entry.path().filename(), "libvarnello_ptz_driver_fake.so") << entry.path();
    }
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::path(FakePtzPlugIn::folder()) / "libvarnello_ptz_driver_fake.so"));
}

TEST(FakePtzPlugInTest, CompletesAtOnceWithTheResultOrWhenTheTestSays) {
    FakePtzDriver driver(camera("10.0.0.3"));
    std::vector<bool> answers;
    const auto done = [&](bool ok) { answers.push_back(ok); };
    const PanTilt target{12.5, -3.0, 2.0};
    driver.absoluteMove(&target, nullptr, done, true);
    // Changes the answer for later calls only: the move before it was already answered true, the
    // home call after it gets false.
    driver.setResult(false);
    driver.gotoHomePosition(done);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));

    driver.holdCompletions(true);
    driver.relativeMove(&target, &target, done);
    driver.setHomePosition(done);
    // Still the two answers from before the hold: the new calls are logged but wait in the queue.
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(driver.heldCount(), 2u);
    EXPECT_TRUE(driver.completeNext(true));
    EXPECT_TRUE(driver.completeNext(false));
    // Both held completions are used up, so there is nothing to run and no third answer is added.
    EXPECT_FALSE(driver.completeNext(true));
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false}));

    const std::vector<FakeCall> calls = driver.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].operation, "absoluteMove");
    EXPECT_DOUBLE_EQ(calls[0].position.pan, 12.5);
    // The move was given a null speed, which the log shows as zeros.
    EXPECT_DOUBLE_EQ(calls[0].speed.pan, 0.0);
    EXPECT_TRUE(calls[0].flag);
    // The log follows the order of the calls, not of their completions: index 2 is the first call
    // made under the hold.
    EXPECT_EQ(calls[2].operation, "relativeMove");
    EXPECT_DOUBLE_EQ(calls[2].speed.tilt, -3.0);
    EXPECT_EQ(driver.callCount("setHomePosition"), 1u);
}

TEST(FakePtzPlugInTest, ActivationFailsAsToldAndPositionIsReadAtTheAnswer) {
    FakePtzDriver driver(camera("10.0.0.4"));
    driver.failActivations(2);
    EXPECT_FALSE(driver.activatePtzCamera(driver.configCopy()));
    // The call before used up the first of the two failures. Attempt 2 fails as well and attempt 3
    // succeeds, which makes the count of 3 checked next.
    EXPECT_TRUE(driver.activatePtzCamera(2, driver.configCopy()));
    EXPECT_EQ(driver.activations(), 3u);
    EXPECT_TRUE(driver.isStarted());

    driver.holdCompletions(true);
    PanTilt read;
    MoveStatus state = UNKNOWN;
    driver.readPosition([&](MoveStatus& panTilt, MoveStatus&, const PanTilt& position, const PanTilt&) {
        read = position;
        state = panTilt;
    });
    // Set after the read was requested but before it is answered. The callback must see 40.0 and
    // MOVING, which shows the position is taken at the answer.
    driver.setPosition({40.0, 5.0, 3.0}, MOVING, IDLE);
    ASSERT_TRUE(driver.completeNext(true));
    EXPECT_DOUBLE_EQ(read.pan, 40.0);
    EXPECT_EQ(state, MOVING);

    driver.shutDown(true);
    EXPECT_FALSE(driver.isStarted());
    // This total is already reached, so the wait returns at once; the 100 calls of the next line
    // never come, so that one runs into its bound.
    EXPECT_TRUE(driver.waitForCalls(driver.calls().size(), std::chrono::milliseconds(10)));
    EXPECT_FALSE(driver.waitForCalls(100, std::chrono::milliseconds(10)));
}

// One reportState has to show up in two places: in the signal, with the driver as sender, and in
// the stored last error.
TEST(FakePtzPlugInTest, StateReportsReachTheCameraStateSignal) {
    FakePtzDriver driver(camera("10.0.0.5"));
    int code = -1;
    ControlInterface* from = nullptr;
    const varnello::ytl::Connection connection =
        driver.connectToCameraStateUpdate([&](ControlInterface::StateReport report) {
            from = std::get<0>(report);
            code = std::get<1>(report).code;
        });
    driver.reportState(7, "refused", "{\"ip\":\"10.0.0.5\"}");
    EXPECT_EQ(from, &driver);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(driver.lastError().details, "{\"ip\":\"10.0.0.5\"}");
}

}  // namespace
