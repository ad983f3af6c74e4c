// The pipeline manager's PTZ processor, with cameras of the test-only "fake" driver plug-in: a live
// build makes it and switches it on, the queries and the camera states reach it, its cameras start
// with the pipeline (none started: a warning, the start goes on) and report through the manager, a
// camera command saves the settings file through the manager and tells the server, a save writes
// the cameras into the settings file, a stop ends it; a replay has none. A rebuild while a move waits for its camera, or while an
// AddCamera waits to save under the manager's lock, ends, and the late answer does nothing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/camera/ControlInterface.h>
#include <camera_ptz/camera/PtzPlugIn.h>
#include <logging_manager/testing/LogCapture.h>
#include <message_board/CommandSender.h>
#include <message_board/CyberSecurityContract.h>
#include <message_board/MessageBoard.h>
#include <pellin_application/grpc_server/PipelineSignals.h>
#include <plugin_manager/PluginManager.h>
#include <ptz_driver_fake/FakePtzDriver.h>
#include <ptz_driver_fake/FakePtzPlugIn.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>
#include <ytl/ScopedConnection.h>

#include "PipelineManagerTestSupport.h"

namespace varnello {
namespace pipeline_manager_test {
namespace {

// Runs real manager builds and watches them from the camera's end. Each test builds a manager from
// the settings file that SetUp wrote, then uses driverAt to find the fake driver behind an
// address, through which it reports states or holds back answers as a camera would. Commands do
// not go through the manager object but through the message board, so they reach whatever
// processor the latest build put there. The plug-in, the board and the log capture are shared by
// the whole process, so tests clear the log just before the step they measure. The usual order is
// build, start, act, stop.
const char* const UNINITIALIZED = "PipelineManager is uninitialized. Please initialize before accessing members.";

ptz_test::FakePtzPlugIn& fakePlugIn() {
    // This has to be the same plug-in object that the manager takes its cameras from, or the
    // drivers listed would not be the manager's. The cast gives null both for a missing plug-in
    // and for one of another class, and both end in the throw below.
    auto* plugin = dynamic_cast<ptz_test::FakePtzPlugIn*>(PluginManager::instance().getPlugin<ptz_camera::PtzPlugIn>(
        PluginManager::deployedLibDir(), ".*ptz_driver.*", "PTZ", "fake", "PLUGIN_"));
    if (plugin == nullptr) {
        throw std::runtime_error("the fake PTZ driver plug-in is not in the library folder");
    }
    return *plugin;
}

/// The newest living fake driver of the address.
std::shared_ptr<ptz_test::FakePtzDriver> driverAt(const std::string& ip) {
    const auto drivers = fakePlugIn().drivers(ip);
    // Null means that no driver lives at the address; the replay test expects that and the
    // AddCamera test polls until it changes. After a rebuild the old driver can still be alive
    // because a test holds it, hence the last entry and not the first.
    return drivers.empty() ? nullptr : drivers.back();
}

std::string camera(const std::string& name, const std::string& ip) {
    // The password follows from the name, "pw-north" for "north", so a test can search a saved
    // file for the plain text.
    return "<PTZCamera><name>" + name + "</name><type>fake</type><user_name>admin</user_name><password>pw-" + name +
           "</password><ip>" + ip + "</ip></PTZCamera>";
}

/// Settings without LiDARs (nothing to connect to) and with two fake cameras, listed out of address
/// order.
std::string cameraSettings(const TempFolder& folder) {
    return folder.write("settings.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Settings><Sensors>" +
                                            camera("south", "10.9.0.2") + camera("north", "10.9.0.1") +
                                            "</Sensors></Settings>");
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a check that some text is absent
    // proves something only beside a check that other text is present.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The reply of one "PTZ" command through the board.
json::CommandOutcome ptzCommand(const std::string& id, const std::string& params) {
    const json::CommandSender sender(messaging::MessageBoard::instance());
    return sender.send(R"({"group":"PTZ","command":{"id":")" + id + R"(","params":)" + params + "}}",
                       [](const std::string&, const std::string&) { return true; });
}

// An empty result stands for "nothing was thrown", which is how the tests assert that a call
// succeeds. Only exceptions derived from std::exception are turned into text; others pass through.
std::string thrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Gives each test its own settings file and key folder. The environment variable is set before a
// test can build a manager, since a save needs the key.
class PipelineManagerPtzTest : public ::testing::Test {
protected:
    void SetUp() override {
        messaging::CyberSecurityContract::instance().updateSecureMode(0);
        // Camera passwords are sealed with the root folder's key when the settings are saved.
        ::setenv("VARNELLO_PROGRAM_DATA", root_.file("").c_str(), 1);
        settings_ = cameraSettings(folder_);
    }
    // No later test in this process may inherit a path into this fixture's folder.
    void TearDown() override { ::unsetenv("VARNELLO_PROGRAM_DATA"); }

    /// The addresses addCameraState handed to the fill, and its answer.
    std::pair<bool, std::vector<std::string>> cameraStates(PipelineManager& manager, const std::string& ip) {
        google::protobuf::RepeatedPtrField<pellin::protobuf::SensorState> states;
        std::vector<std::string> filled;
        const bool found = manager.addCameraState(
            ip, states, [&](ptz_camera::ControlInterface& driver, PipelineManager::SensorStates& list) {
                filled.push_back(driver.configCopy().ip);
                list.Add();
            });
        // The fill adds one entry to the list it is handed for each driver it sees. Had the
        // manager passed a copy, the caller's list would stay empty and the sizes would differ.
        EXPECT_EQ(static_cast<std::size_t>(states.size()), filled.size()) << "the fill got the caller's list";
        return {found, filled};
    }

    TempFolder root_{"ptz_root"};
    TempFolder folder_;
    std::string settings_;
};

TEST_F(PipelineManagerPtzTest, ALiveBuildMakesTheProcessorWhichTheQueriesReach) {
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings_, true)) << manager.getLastError();
    EXPECT_TRUE(manager.getPTZEnabled());
    EXPECT_EQ(manager.getNumCameras(), 2u);
    EXPECT_EQ(thrownText([&] { manager.checkPTZCameraProcessor(); }), "");

    struct Case {
        const char* name;
        std::string ip;
        bool found;
        std::vector<std::string> filled;
    };
    const Case cases[] = {
        {"every camera, in address order", "", true, {"10.9.0.1", "10.9.0.2"}},
        {"one camera", "10.9.0.2", true, {"10.9.0.2"}},
        {"no camera has it", "10.9.9.9", false, {}},
    };
    for (const Case& c : cases) {
        const auto [found, filled] = cameraStates(manager, c.ip);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(filled, c.filled) << c.name;
    }
    // The processor ends with the stop, not with the manager's destruction: from here the count is
    // 0, the check throws and even the query for all cameras finds nothing.
    EXPECT_TRUE(manager.stop(true));
    EXPECT_FALSE(manager.getPTZEnabled());
    EXPECT_EQ(manager.getNumCameras(), 0u);
    EXPECT_EQ(thrownText([&] { manager.checkPTZCameraProcessor(); }), UNINITIALIZED);
    EXPECT_FALSE(cameraStates(manager, "").first);
}

TEST_F(PipelineManagerPtzTest, CamerasStartWithThePipelineAndReportThroughTheManager) {
    PipelineManager manager(std::make_shared<SettingsManager>());
    std::mutex mutex;
    std::vector<std::pair<ptz_camera::ControlInterface*, int>> reports;
    // Connected before the build, so the test also shows that a subscription outlives it. Declared
    // after the mutex and the vector, it is destroyed before them, while what its callback uses
    // still exists.
    const ytl::ScopedConnection relay =
        manager.connectCameraStateUpdate([&](const PipelineManager::CameraStateReport& report) {
            const std::lock_guard<std::mutex> lock(mutex);
            reports.emplace_back(std::get<0>(report), std::get<1>(report).code);
        });
    ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings_, true)) << manager.getLastError();
    const std::shared_ptr<ptz_test::FakePtzDriver> north = driverAt("10.9.0.1");
    ASSERT_NE(north, nullptr);
    EXPECT_EQ(north->activations(), 0u) << "a build activates no camera";
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();
    EXPECT_GE(north->activations(), 1u) << "started with the pipeline";
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Drops what the start itself reported, so that the counts below belong to reportState
        // alone.
        reports.clear();
    }
    // The relay is synchronous: the report is there when reportState returns (the camera's own
    // position reports may come beside it, from the worker).
    const auto reported = [&](int code) {
        const std::lock_guard<std::mutex> lock(mutex);
        // Matches the driver as well as the code, so the other camera cannot add to the count. The
        // explicit template argument converts the fake driver's pointer to the interface pointer
        // that the vector stores.
        return std::count(reports.begin(), reports.end(),
                          std::make_pair<ptz_camera::ControlInterface*>(north.get(), code));
    };
    north->reportState(503, "Service Unavailable", "{}");
    EXPECT_EQ(reported(503), 1);
    EXPECT_TRUE(manager.stop(true));
    // The test's own shared pointer keeps the driver alive past the stop, so a report can still be
    // sent with no processor listening.
    north->reportState(504, "", "{}");  // the stopped processor relays nothing more
    EXPECT_EQ(reported(504), 0);
}

TEST_F(PipelineManagerPtzTest, ACameraReportReachesEverySensorStateSubscriberOnce) {
    const LogLevel level = LoggingManager::getInstance().getDefaultLogLevel();
    // The line counted at the end is logged at debug level; the former level is put back as the
    // last step.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    auto manager = std::make_shared<PipelineManager>(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager->initializeLiveModeWithDefaults(settings_, true)) << manager->getLastError();
    ASSERT_TRUE(manager->start(true)) << manager->getLastError();
    const std::shared_ptr<pellin::grpc_server::PipelineSignals> signals =
        pellin::grpc_server::pipelineManagerSignals(manager);
    std::mutex mutex;
    std::vector<pellin::protobuf::SensorState> first;
    std::vector<pellin::protobuf::SensorState> second;
    // Keeps only reports with code 401, so the cameras' own reports do not disturb the counts. The
    // callback holds references to the mutex and the vector, which therefore have to be declared
    // before the connections.
    const auto collect = [&](std::vector<pellin::protobuf::SensorState>& into) {
        return [&mutex, &into](const pellin::protobuf::SensorState& state) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (state.onvif_ptz().state() == 401) {
                into.push_back(state);
            }
        };
    };
    const ytl::ScopedConnection a = signals->connectSensorState(collect(first));
    const ytl::ScopedConnection b = signals->connectSensorState(collect(second));
    LogCapture::instance().clear();
    driverAt("10.9.0.1")->reportState(401, "Unauthorized", "{}");
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // An assertion and not an expectation, because front() on an empty vector would be
        // undefined.
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(second.size(), 1u);
        const pellin::protobuf::SensorState& state = first.front();
        EXPECT_EQ(state.sensor_type(), pellin::protobuf::SensorState::CAMERA_PTZ);
        EXPECT_EQ(state.sensor_name(), "north");
        EXPECT_EQ(state.sensor_ip(), "10.9.0.1");
        EXPECT_EQ(state.connection(), pellin::protobuf::SensorState::DISCONNECTED);
        EXPECT_EQ(state.onvif_ptz().message(), "Unauthorized");
    }
    const std::vector<std::string> lines = LogCapture::instance().messagesOf("debug", "GrpcServer");
    // Two subscribers but one log line: the report is handled once and then handed to both. The
    // text has to match letter for letter, "GPRC" included.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "GPRC ONVIF: 10.9.0.1[401] --> Unauthorized"), 1);
    EXPECT_TRUE(manager->stop(true));
    LoggingManager::getInstance().setDefaultLogLevel(level);
}

TEST_F(PipelineManagerPtzTest, ACameraCommandSavesTheSettingsFileAndTellsTheServer) {
    PipelineManager manager(std::make_shared<SettingsManager>());
    std::atomic<int> notices{0};
    const ytl::ScopedConnection notice = manager.connectCameraConfigUpdate([&] { ++notices; });
    ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings_, true)) << manager.getLastError();
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();
    const json::CommandOutcome removed = ptzCommand("RemoveCamera", R"({"ip": "10.9.0.2"})");
    ASSERT_EQ(removed.status, json::CommandSender::STATUS_OK) << removed.reply;
    // The command's reply comes after the notice, so no waiting is needed here.
    EXPECT_EQ(notices.load(), 1);
    const std::string saved = readFile(settings_);
    EXPECT_EQ(saved.find("<name>south</name>"), std::string::npos) << "saved through the manager";
    // The remaining camera shows that the file was really read and still holds the cameras; an
    // empty file would pass the check above.
    EXPECT_NE(saved.find("<name>north</name>"), std::string::npos);
    EXPECT_TRUE(manager.stop(true));
}

TEST_F(PipelineManagerPtzTest, AStartWithoutCamerasWarnsAndStillStarts) {
    const std::string none = folder_.write("none.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Settings/>");
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager.initializeLiveModeWithDefaults(none, true)) << manager.getLastError();
    // Settings without any camera still give a processor, so "enabled" says nothing about the
    // number of cameras.
    EXPECT_TRUE(manager.getPTZEnabled());
    LogCapture::instance().clear();
    EXPECT_TRUE(manager.start(true)) << manager.getLastError();
    EXPECT_TRUE(manager.isRunning());
    const std::vector<std::string> warnings = LogCapture::instance().messagesOf("warn", "PipelineManager");
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Cannot start PTZ Cameras..."), 1);
    EXPECT_TRUE(manager.stop(true));
}

TEST_F(PipelineManagerPtzTest, ASaveWritesTheCamerasIntoTheSettingsFile) {
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings_, true)) << manager.getLastError();
    // Saves straight after the build, without a start: the cameras need not be running to be
    // written.
    manager.saveDataViaSettingsManager({});
    const std::string saved = readFile(settings_);
    for (const char* name : {"<name>north</name>", "<name>south</name>"}) {
        EXPECT_NE(saved.find(name), std::string::npos) << name;
    }
    // SetUp wrote this password in plain text to the same file, so its absence shows that the save
    // replaced it.
    EXPECT_EQ(saved.find("pw-north"), std::string::npos) << "the password is sealed";
    // The settings written by SetUp contain no transforms, so this text can only come from the
    // save.
    EXPECT_NE(saved.find("<toFrameName>world</toFrameName>"), std::string::npos) << "the cameras' transforms";
    EXPECT_TRUE(manager.stop(true));
}

TEST_F(PipelineManagerPtzTest, AReplayHasNoProcessor) {
    PipelineManager manager(std::make_shared<SettingsManager>());
    // The recording is never created and the result is deliberately not checked: the test is only
    // about the processor, which must be missing either way.
    manager.initializePlaybackModeWithDefaults(settings_, folder_.file("missing-recording"), false, true);
    EXPECT_FALSE(manager.getPTZEnabled());
    EXPECT_EQ(manager.getNumCameras(), 0u);
    // The message differs from the one after a live stop: the same sentence with the playback
    // reason added.
    EXPECT_EQ(thrownText([&] { manager.checkPTZCameraProcessor(); }),
              std::string(UNINITIALIZED) + " PTZ is not supported in playback.");
    EXPECT_EQ(driverAt("10.9.0.1"), nullptr) << "no driver was made";
}

TEST_F(PipelineManagerPtzTest, ARebuildWithAMoveOutstandingEndsAndTheLateAnswerDoesNothing) {
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings_, true)) << manager.getLastError();
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();
    const std::shared_ptr<ptz_test::FakePtzDriver> north = driverAt("10.9.0.1");
    ASSERT_NE(north, nullptr);
    // The start sends the camera home, which blocks other moves until it is answered: let it be.
    ASSERT_TRUE(waitFor([&] { return north->callCount("gotoHomePosition") >= 1 && !north->logicalBlock(); }));
    // Has to follow the wait above. Held back earlier, the answer to the homing move would never
    // arrive and the camera would go on blocking other moves.
    north->holdCompletions(true);
    // The reply is OK although the camera has not answered: the command does not wait for the move
    // to finish.
    const json::CommandOutcome moved = ptzCommand("AbsoluteMoveCamera", R"({"ip": "10.9.0.1", "ptz": [10, 5, 1]})");
    ASSERT_EQ(moved.status, json::CommandSender::STATUS_OK) << moved.reply;
    // Waits for both the call and its held answer, so the rebuild is certain to meet an
    // outstanding move. The lambda that lists the driver's calls runs only if the assertion fails.
    ASSERT_TRUE(waitFor([&] { return north->callCount("absoluteMove") >= 1 && north->heldCount() >= 1; })) << [&] {
        std::string calls;
        for (const auto& call : north->calls()) {
            calls += call.operation + " ";
        }
        return calls + "| " + moved.reply;
    }();

    // Rebuilds without a stop first. If the old processor waited for the held answer, this call
    // would not return.
    ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings_, true)) << manager.getLastError();
    // The test still owns the old driver, so its memory cannot be reused and different pointers
    // really mean different drivers.
    EXPECT_NE(driverAt("10.9.0.1"), north) << "the rebuild made the cameras anew";
    // Releases the held answers one by one until none is left.
    while (north->completeNext(true)) {
        // the old processor's answers arrive after it is gone: nothing happens
    }
    EXPECT_EQ(manager.getNumCameras(), 2u);
    EXPECT_TRUE(manager.stop(true));
}

TEST_F(PipelineManagerPtzTest, ARebuildWithAnAddCameraWaitingToSaveEnds) {
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings_, true)) << manager.getLastError();
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();
    LogCapture::instance().clear();
    // Declared outside the callback on purpose: the destructor of a future from std::async waits
    // for its task. Inside, an early return would wait for the command with the lock still held,
    // while the command waits for that lock.
    std::future<json::CommandOutcome> added;
    bool rebuilt = false;
    // The manager's lock is this thread's while the command runs up to its save: the save must give
    // up once the rebuild closes the processor, or the rebuild, waiting for the command, never ends.
    manager.withSettings([&](SettingsManager&) {
        added = std::async(std::launch::async, [] {
            return ptzCommand("AddCamera", R"({"PTZCamera": {"name": "east", "type": "fake", "ip": "10.9.0.3", )"
                                           R"("user_name": "operator", "password": "secret"}})");
        });
        // The new driver is the sign that the command is past making its camera and on its way to
        // the save, which cannot go through while this thread holds the lock.
        if (!waitFor([] { return driverAt("10.9.0.3") != nullptr; })) {
            return;  // the command never made its camera: reported below
        }
        // Rebuilding inside the callback keeps the lock held throughout, so the command gets no
        // gap in which to save.
        rebuilt = manager.initializeLiveModeWithDefaults(settings_, true);
    });
    ASSERT_TRUE(rebuilt) << manager.getLastError();
    // Bounded, so a command that hangs is reported as a failure here before get() would wait
    // without limit.
    ASSERT_EQ(added.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The outcome is dropped, as the test does not fix what the command replies; an exception from
    // the task would still surface here.
    added.get();
    const std::vector<std::string> warnings = LogCapture::instance().messagesOf("warn", "PipelineManager");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Camera settings not saved: the pipeline is being rebuilt or stopped"),
              warnings.end());
    // The rebuild read north and south from the file. Had "east" been saved before it, there would
    // be 3.
    EXPECT_EQ(manager.getNumCameras(), 2u) << "the settings file was not changed by the lost save";
    EXPECT_TRUE(manager.stop(true));
}

}  // namespace
}  // namespace pipeline_manager_test
}  // namespace varnello
