// The PTZ processor over cameras of the test-only fake plug-in and a recording control logic:
// construction with each step on its own, the activation runs, camera states, finalize, the slots
// with the control off, the editing of the camera set (refusals leave it as it was, a camera that
// leaves it is released, disconnected and shut down), manual follow, and the end of a processor
// with an activation or a camera answer outstanding.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/processor/CameraTasks.h>
#include <message_board/CommandSender.h>
#include <message_board/MessageBoard.h>
#include <ytl/ScopedConnection.h>

#include "CommandTestSupport.h"
#include "ProcessorTestSupport.h"

using namespace ptz_camera;
using namespace ptz_test;
using namespace std::chrono_literals;
using varnello::pellin::TrackableID;

namespace {

// Waits at most bound for the condition.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 5000ms) {
    // Uses the steady clock, so a change of the system time neither shortens nor prolongs the
    // wait. The condition is called on the waiting thread and at least once, so whatever it reads
    // from other threads must be synchronised.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool loggedStartingWith(const std::string& level, const std::string& prefix) {
    for (const std::string& line : LogCapture::instance().messagesOf(level, "PTZ Camera Processor")) {
        // rfind with position 0 can only match at the very start, which makes it a prefix test
        // that does not search the rest of the line. It serves messages that end in a variable
        // part such as a path or a reason.
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Address -> (driver, name): what a refused edit must leave as it was.
std::map<std::string, std::pair<ControlInterface*, std::string>> snapshot(Processor& processor) {
    std::map<std::string, std::pair<ControlInterface*, std::string>> set;
    // An empty address visits every camera. Keeping the driver's pointer beside the name lets a
    // comparison also notice a camera that was replaced by an equal one.
    processor.addCameraState("", [&](ControlInterface& camera) {
        set[camera.configCopy().ip] = {&camera, camera.configCopy().name};
    });
    return set;
}

boost::property_tree::ptree editParams(const std::string& camera) {
    return parseJson("{\"PTZCamera\":" + camera + "}");
}

std::unique_ptr<CameraTask> absoluteMove(const std::string& ip) {
    auto task = make<CameraAbsoluteMoveTask>();
    task->ip = ip;
    return task;
}

// The command sent over the board as the service's JSON call sends it; the reply, or nothing when
// no handler took it.
boost::optional<std::string> deliver(const std::string& command, const std::string& params) {
    // The parameters are placed both in the request and in the in/out object that the handlers
    // fill. The reply is returned whatever it says, so a caller has to tell a FAIL reply apart
    // from none, which means that nobody handled the command.
    varnello::json::CommandRequest request;
    request.group = "PTZ";
    request.id = command;
    request.params = parseJson(params);
    auto parameters = std::make_shared<varnello::json::CommandInterface::InOutParameters>();
    parameters->params = request.params;
    parameters->success = true;
    if (!varnello::json::CommandSender(varnello::messaging::MessageBoard::instance()).deliver(request, parameters)) {
        return boost::none;
    }
    return parameters->reply;
}

bool deliverGetCameras() {
    const boost::optional<std::string> reply = deliver("GetCameras", "{}");
    return reply && reply->rfind("{\"reply\": \"OK\"", 0) == 0;
}

// ---- construction ---------------------------------------------------------------------------

struct ConstructionCase {
    const char* name;
    std::vector<CameraConfig> cameras;
    bool modelsFile;
    std::vector<std::string> set;  // "ip:name" in address order
    std::vector<std::string> warnings;
};

TEST_F(ProcessorTest, ConstructionLoadsWhatItCanAndNamesTheRest) {
    const std::vector<ConstructionCase> cases = {
        {"no cameras", {}, true, {}, {"no valid camera specified in settings.xml"}},
        {"duplicate address, the first by name stays",
         {fakeCamera("b", "10.0.0.1"), fakeCamera("a", "10.0.0.1"), fakeCamera("c", "10.0.0.3")},
         true,
         {"10.0.0.1:a", "10.0.0.3:c"},
         {"camera:b has a duplicate ip:10.0.0.1"}},
        {"a type no driver fits is left out",
         {fakeCamera("a", "10.0.0.1"),
          [] {
              CameraConfig other = fakeCamera("x", "10.0.0.2");
              other.type = CameraType("nosuch");
              return other;
          }()},
         true,
         {"10.0.0.1:a"},
         {"Unable to access PTZ camera plugin for nosuch"}},
        {"no camera-models file",
         {fakeCamera("a", "10.0.0.1")},
         false,
         {"10.0.0.1:a"},
         {"Cannot parse camera model data from "}},
    };
    for (const ConstructionCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        if (!c.modelsFile) {
            // The case that deletes the file is the last of the table, so the ones before it still
            // find it.
            std::remove(modelsPath_.c_str());
        }
        const auto processor = makeProcessor(c.cameras);
        std::vector<std::string> set;
        for (const auto& camera : snapshot(*processor)) {
            set.push_back(camera.first + ":" + camera.second.second);
        }
        EXPECT_EQ(set, c.set);
        for (const std::string& warning : c.warnings) {
            EXPECT_TRUE(loggedStartingWith("warn", warning)) << warning;
        }
        // Without the file the server's models are empty text, while the command's answer stays
        // well formed: an OK reply with an empty object as its result.
        EXPECT_EQ(processor->getServerCameraModelsJson().empty(), !c.modelsFile);
        if (!c.modelsFile) {
            EXPECT_EQ(processor->getCameraModelsJson(), "{\"reply\": \"OK\",\"result\":{}}");
        }
        EXPECT_NE(logic_, nullptr);
    }
}

TEST_F(ProcessorTest, AFailingControlLogicSkipsNeitherTheCommandsNorTheModels) {
    storeCameras(settings_, {fakeCamera("a", "10.0.0.1")});
    {
        // The factory throws in place of returning a logic. The processor has to catch this, log
        // the reason and go on with the steps after it, so cameras, models and commands are all
        // checked below.
        Processor processor(
            transforms_, settings_, modelsPath_, nullptr,
            [](ControlHost&, const varnello::pellin::CameraTiming&) -> std::unique_ptr<ProcessorControlLogicInterface> {
                throw std::runtime_error("interval out of range");
            },
            shortWaits());
        EXPECT_TRUE(loggedAt("warn", "Cannot properly construct ptz_camera::processor reason: interval out of range"));
        EXPECT_EQ(processor.camerasSize(), 1u);
        EXPECT_FALSE(processor.getServerCameraModelsJson().empty());
        EXPECT_TRUE(deliverGetCameras());
        // Without logic the slots and the follow commands have nothing to call.
        processor.slotTrackableMap(varnello::pellin::TrackableValuesMap());
        // Both directions are tried, since each would normally call into the logic.
        processor.setControlEnabled(false);
        processor.setControlEnabled(true);
        EXPECT_EQ(processor.startCameras(), 1u);
        EXPECT_THROW(processor.actionSetCameraFollowObject("10.0.0.1", 7, true), std::runtime_error);
    }
    // Gone with the processor: no handler takes the command.
    EXPECT_FALSE(deliverGetCameras());
}

TEST_F(ProcessorTest, AProcessorDestroyedAfterItsSuccessorLeavesTheSuccessorsCommands) {
    // A rebuild whose old processor a slot still held: it goes once the new one has subscribed.
    auto old = makeProcessor({fakeCamera("a", "10.0.0.1")});
    const auto successor = makeProcessor({fakeCamera("b", "10.0.0.2")});
    // The old processor's destructor runs after the new one has subscribed to the same commands.
    // It may take back only its own handlers; the reply naming "b" shows that the successor's are
    // still there.
    old.reset();
    const boost::optional<std::string> reply = deliver("GetCameras", "{}");
    ASSERT_TRUE(reply);
    // The double dot is a step through an empty key: the property tree stores the elements of a
    // JSON array under empty names, so this reads the first camera of the list.
    EXPECT_EQ(parseJson(*reply).get<std::string>("result..PTZCamera.name"), "b");
}

TEST_F(ProcessorTest, AStoredTimingThatDoesNotValidateLeavesTheEventDrivenLogic) {
    settings_.pathResetToRoot();
    settings_.set("Rules.PTZTimeSwitching", true);
    settings_.set("Rules.timeSwitching.interval", 5);  // below the 10 s the timing allows
    settings_.set("Rules.timeSwitching.bufferSize", 3);
    storeCameras(settings_, {fakeCamera("a", "10.0.0.1")});
    // No factory is passed, so the processor builds its own logic from the stored values. The
    // interval of 5 is refused while reading the settings, and construction goes on with the
    // default timing.
    Processor processor(transforms_, settings_, modelsPath_, nullptr);  // the real logic
    EXPECT_TRUE(loggedStartingWith("warn", "Stored camera timing not used, event-driven camera control instead: "));
    int published = 0;
    const varnello::ytl::ScopedConnection republished =
        processor.connectTrackackableCamera([&](const varnello::pellin::CameraTrackableValuesMap&) { ++published; });
    processor.slotTrackableMap(varnello::pellin::TrackableValuesMap());
    // The slot hands back the republished map only through a logic, so one call proves that one
    // was built in spite of the refused timing.
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(deliverGetCameras());
}

// ---- activation runs ----------------------------------------------------------------------------

TEST_F(ProcessorTest, StartingNoCamerasFailsTheRunAndLeavesTheWorkerStopped) {
    const auto processor = makeProcessor({});
    EXPECT_EQ(processor->startCameras(), 0u);
    EXPECT_TRUE(loggedAt("error", "ptz_camera::Processor::startCameras() No cameras to activate provided"));
    // With no camera started the worker does not run. A task must be refused with a warning and
    // not stay behind in a queue that nobody empties, which the length of 0 confirms.
    EXPECT_FALSE(processor->sendCameraTask(absoluteMove("10.0.0.1"), std::chrono::system_clock::now()));
    EXPECT_TRUE(loggedAt("warn", "Task Processor not running or shutting down [sendCameraTask]", "PTZ"));
    EXPECT_EQ(processor->taskQueueLength(), 0u);
    // A null task has to end in the warning for unhandled requests, not in a dereference.
    processor->taskProcess(nullptr);
    EXPECT_TRUE(loggedAt("warn", "PTZ Task Processor: unhandled request"));
    processor->debugStartCameraFollowing();
    EXPECT_TRUE(loggedAt("warn", "Cannot test the camera following: no active cameras"));
}

TEST_F(ProcessorTest, ACameraThatDoesNotAnswerIsShutDownAndTheOthersStartTheWorker) {
    CameraConfig answering = fakeCamera("answers", "10.0.0.1");
    answering.camera_model = "FAKE CAM";  // its model sends an idle camera home
    const auto processor = makeProcessor({answering, fakeCamera("silent", "10.0.0.2")});
    const auto answers = fakeDriver("10.0.0.1");
    const auto silent = fakeDriver("10.0.0.2");
    ASSERT_TRUE(answers && silent);
    // Keeps the second camera from finishing its activation, so the run reaches the end of its
    // waiting with only one camera started and returns 1.
    silent->holdActivations(true);
    std::atomic<int> reports{0};
    const varnello::ytl::ScopedConnection states =
        processor->connectCameraStateUpdate([&](Processor::StateReport) { ++reports; });

    EXPECT_EQ(processor->startCameras(), 1u);
    EXPECT_TRUE(loggedAt(
        "error", "ptz_camera::Processor::startCameras() SHUT DOWN CAMERA: silent as IP: 10.0.0.2 not responding"));
    EXPECT_EQ(silent->callCount("shutDown"), 2u);  // before the run and after it
    // The go-home is carried out by the worker on its own thread, so the test has to wait for it
    // instead of checking at once.
    EXPECT_TRUE(eventually([&] { return answers->callCount("gotoHomePosition") == 1; }));
    EXPECT_TRUE(processor->sendCameraTask(absoluteMove("10.0.0.1"), std::chrono::system_clock::now()));
    // The shut-down camera's state no longer reaches the processor's listeners.
    answers->reportState(0, "", "{}");
    silent->reportState(0, "", "{}");
    // Both cameras reported, one arrived. The silent one was disconnected when the run gave it up.
    EXPECT_EQ(reports.load(), 1);
    EXPECT_FALSE(processor->activationPending());

    // A second run waits only on its own activations.
    silent->holdActivations(false);
    // The activation left over from the first run must not be counted or waited for again; with
    // the hold lifted both cameras start.
    EXPECT_EQ(processor->startCameras(), 2u);
}

TEST_F(ProcessorTest, ClosingEndsTheActivationWaitOfACommandInFlightAndWaitsForIt) {
    // The production waiting (100 passes of 100 ms): only the closing can end it early.
    auto processor = makeProcessor({fakeCamera("a", "10.0.0.1")}, ProcessorOptions());
    const auto camera = fakeDriver("10.0.0.1");
    camera->holdActivations(true);
    // The edit keeps the address, so the camera is changed in place and activated again. The
    // command waits for that activation, which is held, and therefore needs a thread of its own.
    auto command = std::async(std::launch::async, [] {
        return deliver("EditCamera", R"({"PTZCamera":{"name":"renamed","ip":"10.0.0.1"}})");
    });
    ASSERT_TRUE(eventually([&] { return camera->callCount("shutDown") == 1; }));  // its run is under way
    int notices = 0;
    const varnello::ytl::ScopedConnection configured = processor->connectCameraConfigUpdate([&] { ++notices; });

    // The destructor has to wait for the command in flight, so it also runs on its own thread
    // while the test checks how the command ends.
    auto destruction = std::async(std::launch::async, [&] { processor.reset(); });
    ASSERT_EQ(command.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(camera->activations(), 0u);  // still held: the closing ended the wait
    // Although its camera did not start, the command still completes normally: it replies OK and
    // the changed set is saved once.
    EXPECT_EQ(command.get(), boost::optional<std::string>("{\"reply\": \"OK\"}"));
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(notices, 0);  // a closing processor tells no one
    // The order matters: the command's result is checked while the activation is still held, and
    // only then is it let go so that the destruction can finish.
    camera->holdActivations(false);
    ASSERT_EQ(destruction.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(deliver("GetCameras", "{}"));
}

// The run belongs to the driver object it started, not to the address. If it looked the camera up
// again by address when it ends, it would shut down and disconnect the new camera for the failure
// of the old one.
TEST_F(ProcessorTest, ACameraReplacedWhileItsRunWaitsLeavesTheNewCamerasStateConnected) {
    auto processor = makeProcessor({fakeCamera("a", "10.0.0.1")}, ProcessorOptions());
    const auto old = fakeDriver("10.0.0.1");
    old->holdActivations(true);
    old->failActivations(2);  // once released, it does not start
    auto start = std::async(std::launch::async, [&] { return processor->startCameras(); });
    // The first shutDown call marks that the run has taken hold of the old driver. Removing the
    // camera before that point would test nothing.
    ASSERT_TRUE(eventually([&] { return old->callCount("shutDown") == 1; }));
    std::atomic<int> reports{0};
    const varnello::ytl::ScopedConnection states =
        processor->connectCameraStateUpdate([&](Processor::StateReport) { ++reports; });

    ASSERT_TRUE(processor->removeCamera("10.0.0.1"));
    ASSERT_TRUE(processor->insertCamera(fakeCamera("b", "10.0.0.1")));
    const auto replacement = fakeDriver("10.0.0.1");
    ASSERT_NE(replacement, old);
    processor->launchOneCameraActivation("10.0.0.1");
    ASSERT_TRUE(replacement->isStarted());
    old->holdActivations(false);
    ASSERT_EQ(start.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(start.get(), 0u);  // the old camera did not start and was shut down

    replacement->reportState(0, "", "{}");
    old->reportState(0, "", "{}");
    // One report each from the new and the old driver, and only the new one's arrives.
    EXPECT_EQ(reports.load(), 1);
}

TEST_F(ProcessorTest, AnAnswerAfterTheProcessorIsGoneDoesNothing) {
    CameraConfig quiet = fakeCamera("a", "10.0.0.1");
    quiet.camera_model = "QUIET CAM";  // no go-home after the start
    auto processor = makeProcessor({quiet});
    ASSERT_EQ(processor->startCameras(), 1u);
    const auto camera = fakeDriver("10.0.0.1");
    // The move is carried out but its answer is kept back, so the answer can be given at a moment
    // the test chooses.
    camera->holdCompletions(true);
    ASSERT_TRUE(processor->sendCameraTask(absoluteMove("10.0.0.1"), std::chrono::system_clock::now()));
    ASSERT_TRUE(eventually([&] { return camera->heldCount() == 1; }));
    ASSERT_EQ(camera->callCount("absoluteMove"), 1u);
    // The worker and its queue go with the processor, while the driver lives on through the test's
    // own pointer and still holds the unanswered request.
    processor.reset();
    EXPECT_TRUE(camera->completeNext(true));  // would queue a position read on the gone worker
    EXPECT_EQ(camera->callCount("readPosition"), 0u);
}

// ---- camera states and settings -----------------------------------------------------------------

TEST_F(ProcessorTest, CameraStatesAreFilledForOneOrEveryCamera) {
    // Passed in with "b" first; the states still come as "a", "b", in address order. An unknown
    // address fills nothing, logs an error and returns false.
    const auto processor = makeProcessor({fakeCamera("b", "10.0.0.2"), fakeCamera("a", "10.0.0.1")});
    const struct {
        const char* ip;
        bool found;
        std::vector<std::string> filled;
    } cases[] = {{"", true, {"a", "b"}}, {"10.0.0.2", true, {"b"}}, {"10.9.9.9", false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        std::vector<std::string> filled;
        EXPECT_EQ(processor->addCameraState(
                      c.ip, [&](ControlInterface& camera) { filled.push_back(camera.configCopy().name); }),
                  c.found);
        EXPECT_EQ(filled, c.filled);
    }
    EXPECT_TRUE(loggedAt("error", "Cannot find IP: 10.9.9.9"));
}

TEST_F(ProcessorTest, FinalizeWritesTheCamerasAndDropsTheFrameOfARemovedOne) {
    const auto processor = makeProcessor({fakeCamera("a", "10.0.0.1"), fakeCamera("b", "10.0.0.2")});
    // The first save creates a frame for each camera under its name. Removing the camera leaves
    // that frame in place until the next save, so finalize is needed twice.
    processor->finalize(transforms_, settings_);
    ASSERT_TRUE(transforms_.hasFrame(L"a"));
    ASSERT_TRUE(processor->removeCamera("10.0.0.1"));
    processor->finalize(transforms_, settings_);
    EXPECT_FALSE(transforms_.hasFrame(L"a"));
    EXPECT_TRUE(transforms_.hasFrame(L"b"));
    settings_.pathResetToRoot();
    settings_.pathPush(SETTINGS_SENSORS_TAG);
    EXPECT_EQ(settings_.getChildCount(PTZ_CAMERA_TAG), 1);
    // Puts the cursor of the shared settings back to the root after the step into the sensors.
    settings_.pathResetToRoot();
}

struct FrameRemovalCase {
    const char* name;
    std::function<void(Processor&)> edits;  // all before one save
    std::vector<std::wstring> kept;
    std::vector<std::wstring> removed;
};

TEST_F(ProcessorTest, FinalizeDropsTheFrameOfEveryCameraThatLeftItsNameSinceTheLastSave) {
    const auto rename = [](const std::string& ip, const std::string& name) {
        // Captures by value: the returned edit is stored in the table of cases and runs long after
        // the arguments are gone. The raw string is opened and closed around both values to build
        // the JSON.
        return
            [=](Processor& p) { p.editCamera(editParams(R"({"name":")" + name + R"(","ip":")" + ip + "\"}"), false); };
    };
    const auto remove = [](const std::string& ip) { return [=](Processor& p) { ASSERT_TRUE(p.removeCamera(ip)); }; };
    const auto both = [](std::function<void(Processor&)> first, std::function<void(Processor&)> second) {
        return [=](Processor& p) {
            first(p);
            second(p);
        };
    };
    // Several edits fall between two saves, so remembering just the latest name that was left
    // would miss frames. A name that was left may also be in use again by the time of the save:
    // when "a" is removed and "b" is renamed to "a", frame "a" must stay and only "b" go.
    const std::vector<FrameRemovalCase> cases = {
        {"two removals", both(remove("10.0.0.1"), remove("10.0.0.2")), {L"c"}, {L"a", L"b"}},
        {"a rename, then a removal", both(rename("10.0.0.1", "a2"), remove("10.0.0.2")), {L"a2", L"c"}, {L"a", L"b"}},
        {"a move under a new name, then a removal",
         both(
             [](Processor& p) {
                 p.editCamera(editParams(R"({"name":"a3","ip":"10.0.0.1","new_ip":"10.0.0.4"})"), false);
             },
             remove("10.0.0.2")),
         {L"a3", L"c"},
         {L"a", L"b"}},
        {"a removed name that another camera takes by a rename",
         both(remove("10.0.0.1"), rename("10.0.0.2", "a")),
         {L"a", L"c"},
         {L"b"}},
        {"two removed names, one added again",
         both(both(remove("10.0.0.1"), remove("10.0.0.2")),
              [](Processor& p) { ASSERT_TRUE(p.insertCamera(fakeCamera("a", "10.0.0.5"))); }),
         {L"a", L"c"},
         {L"b"}},
    };
    for (const FrameRemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The transforms outlive the processor of a case, so leftover frames would otherwise make
        // the checks for kept and removed names meaningless.
        for (const std::wstring& frame : transforms_.getFrames()) {  // the frames of the case before
            transforms_.removeFrame(frame);
        }
        const auto processor =
            makeProcessor({fakeCamera("a", "10.0.0.1"), fakeCamera("b", "10.0.0.2"), fakeCamera("c", "10.0.0.3")});
        processor->finalize(transforms_, settings_);
        ASSERT_TRUE(transforms_.hasFrame(L"a") && transforms_.hasFrame(L"b") && transforms_.hasFrame(L"c"));
        c.edits(*processor);
        for (int save = 0; save < 2; ++save) {  // a later save removes nothing more
            processor->finalize(transforms_, settings_);
            for (const std::wstring& frame : c.kept) {
                EXPECT_TRUE(transforms_.hasFrame(frame)) << "save " << save;
            }
            for (const std::wstring& frame : c.removed) {
                EXPECT_FALSE(transforms_.hasFrame(frame)) << "save " << save;
            }
        }
    }
}

TEST_F(ProcessorTest, FinalizeWithFewerThanTwoFramesThrows) {
    const auto processor = makeProcessor({});
    try {
        processor->finalize(transforms_, settings_);
        // FAIL returns from the test, so the log check at the end is reached only by way of the
        // catch.
        FAIL() << "no throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "finalize: storeTransforms failed");
    }
    EXPECT_TRUE(loggedAt("error", "ERROR: storeTransforms failed"));
}

// ---- the slots ----------------------------------------------------------------------------------

TEST_F(ProcessorTest, WithTheControlOffOnlyTrackablesRulesAndTimingReachTheLogic) {
    // Makes the recording logic note calls that arrive without the processor lock; the list read
    // at the end must be empty.
    checkLock_ = true;
    const auto processor = makeProcessor({});
    // Sends one call to each of the six slots, so the same input can be compared with the control
    // off and on.
    const auto feed = [&] {
        processor->slotTrackableMap(varnello::pellin::TrackableValuesMap());
        processor->slotContainedTrackables({});
        processor->slotDeletions({TrackableID(3)});
        processor->slotEventZoneViolations(
            varnello::pellin::EventZoneViolation(boost::uuids::uuid(), 3, varnello::pellin::EventZoneViolation::Entered,
                                                 varnello::ytl::TimeStamp(1), boost::none, {}),
            varnello::pellin::CameraFollow::Start);
        processor->slotRuleChange({});
        processor->slotCameraTimingChange(varnello::pellin::CameraTiming());
    };
    processor->setControlEnabled(false);
    feed();
    // The reset comes from switching off. Of the six calls after it three pass; zone contents,
    // deletions and zone events are dropped. The comparison is exact, so it also fixes the order.
    EXPECT_EQ(logic_->calls(),
              (std::vector<std::string>{"reset", "trackableStateUpdate", "rulesUpdate", "createExecutor"}));
    processor->setControlEnabled(true);
    feed();
    // These counts run from construction on, so a 1 after two feeds shows that the first one
    // really was dropped.
    EXPECT_EQ(logic_->count("start"), 1u);
    EXPECT_EQ(logic_->count("deletions"), 1u);
    EXPECT_EQ(logic_->count("zoneViolation"), 1u);
    EXPECT_EQ(logic_->count("containedTrackablesUpdate"), 1u);
    // createExecutor and test forward under the lock too; a timing that does not validate is logged.
    processor->test({}, true);
    varnello::pellin::CameraTiming invalid;
    // Switching on while the other values keep their defaults does not validate. The logic's
    // exception has to end in the slot as a log line, since the caller of a slot cannot handle it.
    invalid.PTZTimeSwitching = true;
    EXPECT_NO_THROW(processor->slotCameraTimingChange(invalid));
    EXPECT_TRUE(loggedStartingWith("error", "Camera timing not applied: "));
    EXPECT_TRUE(logic_->unlockedCalls().empty());
}

// The republished trackables reach their slots after the processor lock is released: a slot that
// blocks holds no command, and one that waits for a command sent from another thread gets its answer.
TEST_F(ProcessorTest, ASlotOnTheRepublishedTrackablesThatBlocksHoldsNoCommand) {
    Processor processor(transforms_, settings_, modelsPath_, nullptr);  // the real logic
    std::promise<void> entered;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> slotEnded{false};
    const varnello::ytl::ScopedConnection republished =
        processor.connectTrackackableCamera([&](const varnello::pellin::CameraTrackableValuesMap&) {
            // A promise can be fulfilled only once, so the test may send just one update; a second
            // would throw inside the slot.
            entered.set_value();
            released.wait_for(10s);  // bounded: a held command fails the test instead of hanging it
            slotEnded = true;
        });
    auto update =
        std::async(std::launch::async, [&] { processor.slotTrackableMap(varnello::pellin::TrackableValuesMap()); });
    // Waits until the slot is really running, so the command below is sent while the update is
    // stuck in it.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    // The control flag is read under the processor lock.
    const boost::optional<std::string> reply = deliver("GetPTZControlEnabled", "{}");
    // If the processor lock were held across the slot, the command would come back only after the
    // slot's 10 s limit, and the flag would be set by then.
    EXPECT_FALSE(slotEnded) << "the command waited for the slot";
    release.set_value();
    update.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("{\"reply\": \"OK\"", 0), 0u) << *reply;
}

TEST_F(ProcessorTest, ASlotOnTheRepublishedTrackablesMayWaitForACommand) {
    Processor processor(transforms_, settings_, modelsPath_, nullptr);
    std::future<boost::optional<std::string>> command;
    // Starts with a value that the wait on this command does not produce, so a slot that was never
    // called is told apart from one that got its answer or timed out.
    std::future_status answered = std::future_status::deferred;
    const varnello::ytl::ScopedConnection republished =
        processor.connectTrackackableCamera([&](const varnello::pellin::CameraTrackableValuesMap&) {
            // The future lives outside the slot, so a command that waits for the lock is joined
            // only once the update has returned.
            command =
                std::async(std::launch::async, [] { return deliver("SetPTZControlEnabled", R"({"enabled": false})"); });
            answered = command.wait_for(10s);
        });
    processor.slotTrackableMap(varnello::pellin::TrackableValuesMap());
    EXPECT_EQ(answered, std::future_status::ready);
    ASSERT_TRUE(command.get());
    // The reply alone does not prove the effect; the flag shows that the command was carried out
    // while the slot was waiting.
    EXPECT_FALSE(processor.getControlEnabled());
}

// ---- editing the camera set ---------------------------------------------------------------------

struct LeavingCase {
    const char* name;
    std::function<void(Processor&)> edit;
};

TEST_F(ProcessorTest, ACameraLeavingTheSetIsReleasedDisconnectedAndShutDown) {
    const std::vector<LeavingCase> cases = {
        {"RemoveCamera", [](Processor& p) { ASSERT_TRUE(p.removeCamera("10.0.0.1")); }},
        {"AddCamera over its name", [](Processor& p) { ASSERT_TRUE(p.insertCamera(fakeCamera("a", "10.0.0.5"))); }},
        {"EditCamera to a new address",
         [](Processor& p) { p.editCamera(editParams(R"({"name":"a","ip":"10.0.0.1","new_ip":"10.0.0.9"})"), false); }},
    };
    for (const LeavingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto processor = makeProcessor({fakeCamera("a", "10.0.0.1"), fakeCamera("b", "10.0.0.2")});
        ASSERT_EQ(processor->startCameras(), 2u);
        const auto leaving = fakeDriver("10.0.0.1");
        // The camera is put under manual follow first, so that leaving the set has something to
        // release: the logic must be asked to unassign trackable 7 and the camera must report 0.
        processor->actionSetCameraFollowObject("10.0.0.1", 7, true);
        ASSERT_FALSE(leaving->isActive());
        std::atomic<int> reports{0};
        const varnello::ytl::ScopedConnection states =
            processor->connectCameraStateUpdate([&](Processor::StateReport) { ++reports; });
        // Starting the cameras already shuts them down before activation, so the edit is measured
        // as exactly one call more than this.
        const std::size_t shutDowns = leaving->callCount("shutDown");

        c.edit(*processor);
        EXPECT_EQ(logic_->unassigned(), std::vector<TrackableID>{7});
        EXPECT_EQ(leaving->trackableId(), TrackableID(0));
        EXPECT_EQ(leaving->callCount("shutDown"), shutDowns + 1);
        leaving->reportState(0, "", "{}");
        EXPECT_EQ(reports.load(), 0);
        const auto set = snapshot(*processor);
        // Either the address is gone from the set or another driver answers there; both are fine
        // as long as it is not the one that left.
        const auto at = set.find("10.0.0.1");
        EXPECT_TRUE(at == set.end() || at->second.first != leaving.get());
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(Processor&)> edit;
};

TEST_F(ProcessorTest, ARefusedEditLeavesTheSetAsItWas) {
    // Puts two names into the transforms that belong to no camera. Cameras store their frames
    // there under their own names, so taking one of these would overwrite a foreign frame.
    transforms_.setTransform(L"lidar1", L"world", varnello::Pose(), 0);
    // Refusals come in two forms, and each has its helper: insertCamera returns false for a taken
    // address or a missing driver, while a reserved name and the refusals of editCamera throw with
    // a text.
    const auto refusedInsert = [](CameraConfig config) {
        return [config](Processor& p) { EXPECT_FALSE(p.insertCamera(config)); };
    };
    const auto throwing = [](std::function<void(Processor&)> edit, std::string text) {
        return [edit, text](Processor& p) {
            try {
                edit(p);
                ADD_FAILURE() << "no refusal";
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
            }
        };
    };
    const auto edit = [](std::string camera) {
        return [camera](Processor& p) { p.editCamera(editParams(camera), false); };
    };
    // Reuses the name of an existing camera, which adding would normally replace. The driver must
    // be found before the old camera is given up, or the refusal would cost the camera that was
    // there.
    CameraConfig noDriver = fakeCamera("a", "10.0.0.5");
    noDriver.type = CameraType("nosuch");
    const std::vector<RefusalCase> cases = {
        {"AddCamera at another camera's address", refusedInsert(fakeCamera("a", "10.0.0.2"))},
        {"AddCamera over a name without a driver", refusedInsert(noDriver)},
        {"AddCamera named world",
         throwing([](Processor& p) { p.insertCamera(fakeCamera("world", "10.0.0.5")); }, "a camera cannot take it")},
        {"AddCamera named as a LiDAR frame",
         throwing([](Processor& p) { p.insertCamera(fakeCamera("lidar1", "10.0.0.5")); }, "a camera cannot take it")},
        {"EditCamera to a taken address",
         throwing(edit(R"({"name":"a","ip":"10.0.0.1","new_ip":"10.0.0.2"})"), "has a duplicate with new ip")},
        {"EditCamera to an address without a driver",
         throwing(edit(R"({"name":"a","ip":"10.0.0.1","new_ip":"10.0.0.7","type":"nosuch"})"),
                  "has a duplicate with new ip")},
        {"EditCamera to another camera's name",
         throwing(edit(R"({"name":"b","ip":"10.0.0.1"})"), "had name defined already")},
        {"EditCamera to a LiDAR frame's name",
         throwing(edit(R"({"name":"lidar1","ip":"10.0.0.1"})"), "a camera cannot take it")},
        {"EditCamera of an unknown address", throwing(edit(R"({"name":"a","ip":"10.0.0.8"})"), "was not defined")},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto processor = makeProcessor({fakeCamera("a", "10.0.0.1"), fakeCamera("b", "10.0.0.2")});
        const auto before = snapshot(*processor);
        c.edit(*processor);
        // The comparison covers addresses, names and driver pointers, so a camera that was removed
        // and put back would show up too. The checks after it make sure that the driver was not
        // shut down and no activation was left pending.
        EXPECT_EQ(snapshot(*processor), before);
        EXPECT_EQ(fakeDriver("10.0.0.1")->callCount("shutDown"), 0u);
        EXPECT_FALSE(processor->activationPending());
    }
}

TEST_F(ProcessorTest, EditsInPlaceAndMovesToANewAddress) {
    const auto processor = makeProcessor({fakeCamera("a", "10.0.0.1")});
    // Only the name changes, so the driver stays at its address; even so the edit leaves an
    // activation pending, which the refusals below depend on.
    processor->editCamera(editParams(R"({"name":"renamed","ip":"10.0.0.1"})"), false);
    EXPECT_EQ(snapshot(*processor)["10.0.0.1"].second, "renamed");
    EXPECT_TRUE(processor->activationPending());
    // A pending activation refuses a new address, and a new password, but not a field of view.
    EXPECT_THROW(processor->editCamera(editParams(R"({"name":"renamed","ip":"10.0.0.1","new_ip":"10.0.0.3"})"), false),
                 std::runtime_error);
    EXPECT_THROW(processor->editCamera(editParams(R"({"name":"renamed","ip":"10.0.0.1","password":"other"})"), false),
                 std::runtime_error);
    // Stands in for the activation having finished, without which the move to the new address
    // would be refused like the one above.
    processor->clearActivationPending();
    processor->editCamera(editParams(R"({"name":"renamed","ip":"10.0.0.1","new_ip":"10.0.0.3"})"), true);
    // The edits before this one passed false and did not save, so the single save comes from the
    // call with true, which also runs the activation before it returns.
    EXPECT_EQ(saves_, 1);
    const auto set = snapshot(*processor);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->first, "10.0.0.3");
    EXPECT_EQ(fakeDriver("10.0.0.3")->configCopy().user_name, "user");  // kept from the camera
    EXPECT_TRUE(fakeDriver("10.0.0.3")->isStarted());                   // activated and waited for
    EXPECT_FALSE(processor->activationPending());
}

TEST_F(ProcessorTest, TheCameraListCarriesNoPasswordAndTheFailReplyEscapesTheAddress) {
    const auto processor = makeProcessor({fakeCamera("a", "10.0.0.1")});
    const std::string list = processor->getCamerasJson();
    EXPECT_EQ(list.find("secret"), std::string::npos);
    EXPECT_EQ(parseJson(list).get<std::string>("result..PTZCamera.name"), "a");
    EXPECT_EQ(makeProcessor({})->getCamerasJson(), "{\"reply\": \"OK\",\"result\": []}");

    std::string reply;
    // Contains a quote and a complete second "reply" member. Pasted unescaped, it would close its
    // string early and add an OK to the reply; escaped, the parsed result holds the address
    // character for character and the reply stays FAIL.
    const std::string ip = "1.2.3.4\", \"reply\": \"OK";
    boost::property_tree::ptree params;
    params.put("ip", ip);
    EXPECT_FALSE(processor->setJsonReply(params, reply));
    const boost::property_tree::ptree parsed = parseJson(reply);
    EXPECT_EQ(parsed.get<std::string>("reply"), "FAIL");
    EXPECT_EQ(parsed.get<std::string>("result"), "No PTZ camera with IP " + ip + " found");
    EXPECT_TRUE(processor->setJsonReply(boost::none, reply));
    EXPECT_EQ(reply, "{\"reply\": \"OK\"}");
}

// ---- manual follow ------------------------------------------------------------------------------

TEST_F(ProcessorTest, ManualFollowRefusalsNameTheCameraAndTheObjects) {
    const auto processor = makeProcessor({fakeCamera("a", "10.0.0.1"), fakeCamera("idle", "10.0.0.2")});
    // Turns the outcome into text, so an accepted request and each kind of refusal can be compared
    // the same way. Exceptions of other types pass through and fail the test.
    const auto refusal = [&](const std::string& ip, TrackableID id, bool on) {
        try {
            processor->actionSetCameraFollowObject(ip, id, on);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no refusal");
    };
    EXPECT_EQ(refusal("10.0.0.1", 7, true), "Camers 10.0.0.1is not activated yet");
    ASSERT_EQ(processor->startCameras(), 2u);
    EXPECT_EQ(refusal("10.9.9.9", 7, true), "Camera 10.9.9.9not found");
    // A stop is accepted only for a camera that was set to follow by hand, and only for the object
    // it is following. This is the first of the two conditions; the request for object 5 while the
    // camera follows 7 is the second.
    EXPECT_EQ(refusal("10.0.0.1", 5, false), "Camera has not been manually assigned with trackable. Set camera "
                                             "10.0.0.1 to stop following object 5 failed");
    EXPECT_EQ(refusal("10.0.0.1", 7, true), "no refusal");
    EXPECT_TRUE(processor->hasInactiveCamera());
    // Two cameras are started and one follows by hand, so one is left to the automatic control.
    EXPECT_EQ(processor->activeCameras().size(), 1u);
    EXPECT_EQ(refusal("10.0.0.1", 5, false), "Stop follow request on object 5 does not match with the object 7 "
                                             "camera is following. Set camera 10.0.0.1 to stop following object 5 "
                                             "failed");
    EXPECT_EQ(refusal("10.0.0.1", 7, false), "no refusal");
    EXPECT_FALSE(processor->hasInactiveCamera());

    EXPECT_EQ(refusal("10.0.0.2", 9, true), "no refusal");
    processor->actionStopFollowingAll();
    EXPECT_FALSE(processor->hasInactiveCamera());
    // One entry from the explicit stop and one from stopping all. The refused stops for object 5
    // never reached the logic.
    EXPECT_EQ(logic_->unassigned(), (std::vector<TrackableID>{7, 9}));

    // The test aid assigns the first camera to the reserved trackable.
    processor->debugStartCameraFollowing();
    EXPECT_EQ(fakeDriver("10.0.0.1")->trackableId(), TrackableID(ProcessorControlLogicInterface::TEST_TRACKABLE));

    processor->setControlEnabled(false);
    EXPECT_EQ(refusal("10.0.0.1", 7, true), "Camera follow control is not enabled");
    // With the control off, the release of all cameras is refused as well, not just the start of a
    // new follow.
    EXPECT_THROW(processor->actionStopFollowingAll(), std::runtime_error);
}

}  // namespace
