// The eighteen "PTZ" commands through the message board, over a processor whose cameras are the
// fake driver plug-in's: every command without "params", each command's refusals and texts, a
// refused command leaving the set and the settings as they were, what reaches the drivers, the
// camera-bound replies of a camera that is not in the set, a disabled relative move and a task
// the stopped worker refused.

#include <atomic>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <camera_ptz/processor/Processor.h>
#include <core/TransformManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <logging_manager/testing/TempFolder.h>
#include <message_board/CommandSender.h>
#include <message_board/MessageBoard.h>
#include <plugin_manager/PluginManager.h>
#include <ptz_driver_fake/FakePtzDriver.h>
#include <ptz_driver_fake/FakePtzPlugIn.h>
#include <settings_manager/SettingsManager.h>
#include <ytl/ScopedConnection.h>

#include "CommandTestSupport.h"
#include "ControlTestSupport.h"
#include "ProcessorTestSupport.h"
#include "PythonJson.h"

using namespace ptz_camera;
using namespace std::chrono_literals;
using ptz_test::FakePtzDriver;
using Record = varnello::json::CommandInterface::InOutParameters;

namespace {

// Kept by hand: a new command is covered by the missing-params test once its name is added here.
const char* const ALL_COMMANDS[] = {"AddCamera",
                                    "EditCamera",
                                    "RemoveCamera",
                                    "GetCameras",
                                    "AddCameraCalibration",
                                    "AbsoluteMoveCamera",
                                    "RelativeMoveCamera",
                                    "GeoMoveCamera",
                                    "GetAbsoluteCameraPos",
                                    "SetCameraFollowObject",
                                    "StopFollowingAll",
                                    "GetCameraFollowObject",
                                    "PointCamera",
                                    "GetPTZControlEnabled",
                                    "SetPTZControlEnabled",
                                    "GetCameraModels",
                                    "SetHomePos",
                                    "GotoHomePos"};

// The arguments are pasted into the JSON text unescaped. Callers use that to pass JSON escapes,
// such as cam\"1 for a name holding a quote, and must keep the text valid themselves. The password
// "secret" is the word the listing test searches for, so the two belong together.
std::string cameraParams(const std::string& name, const std::string& ip, const std::string& type = "fake") {
    return R"({"PTZCamera": {"name": ")" + name + R"(", "type": ")" + type + R"(", "ip": ")" + ip +
           R"(", "user_name": "operator", "password": "secret"}})";
}

// The FAIL reply of the shared failure path, written out as clients see it.
std::string failed(const std::string& command, const std::string& what) {
    // The backslashes are part of the raw reply, and the text in "what" is pasted as it is, so it
    // must already be escaped for JSON. For RemoveCamera and "No such node (ip)" the error member
    // reads: Parsing JSON parameters for \"RemoveCamera\" failed: 'No such node (ip).
    return R"({"reply": "FAIL", "error" : "Parsing JSON parameters for \")" + command + R"(\" failed: ')" + what +
           R"("})";
}

// The same without its closing, for a text whose end is the library's (a conversion error).
std::string failedStart(const std::string& command, const std::string& what) {
    // Cuts the last two characters, the closing quote and brace, which leaves a prefix for a
    // starts-with comparison.
    const std::string whole = failed(command, what);
    return whole.substr(0, whole.size() - 2);
}

// The address must be given as it looks inside JSON: x\"} with its backslash, not the bare text
// the client meant.
std::string notFound(const std::string& ip) {
    return R"({"reply": "FAIL", "result":"No PTZ camera with IP )" + ip + R"( found"})";
}

const char* const OK = R"({"reply": "OK"})";

// A processor without cameras and without a models file, whose logic records what reaches it (and
// follows by hand as the real one does); cameras come by AddCamera.
class ProcessorCommandsTest : public ptz_test::RootFolderTest {
protected:
    // The file is named but not written, so the processor starts from a models path with nothing
    // behind it.
    void SetUp() override {
        RootFolderTest::SetUp();
        makeProcessor(models.file("none.json"));
    }
    // The signal's slot and the save callback both use this fixture, so the slot is disconnected
    // and the processor destroyed while the counters, transforms and settings still exist. The
    // base class goes last, the reverse of SetUp.
    void TearDown() override {
        connections.disconnectAll();
        processor.reset();
        RootFolderTest::TearDown();
    }

    // The default logic of the fixture. It has the signature of a ControlFactory and ignores both
    // arguments, as the recording logic needs neither host nor timing.
    static std::unique_ptr<ProcessorControlLogicInterface> recordingLogic(ControlHost&,
                                                                          const varnello::pellin::CameraTiming&) {
        return std::make_unique<ptz_test::RecordingLogic>();
    }

    // Called by SetUp and again by tests that need another models file or the real logic. The old
    // processor is reset first because the assignment below would otherwise build the new one
    // while the old one still lived, with both meant to serve "PTZ" on the one message board.
    // Cameras do not carry over.
    void makeProcessor(const std::string& modelsPath, const ControlFactory& logic = &recordingLogic) {
        connections.disconnectAll();
        processor.reset();
        // The lambda stands in for saving the settings: tests count the calls instead of reading a
        // file.
        processor = std::make_unique<Processor>(
            transforms, settings, modelsPath, [this] { ++saves; }, logic);
        connections.add(processor->connectCameraConfigUpdate([this] { ++signals; }));
    }

    // Hands the request to the sender's deliver with a record of its own, so a test sees the
    // success flag beside the reply. boost::none leaves the params unset, which is a different
    // case from "{}", where they are set to an empty tree.
    Record send(const std::string& command, const boost::optional<std::string>& params) {
        auto record = std::make_shared<Record>();
        // Preset to true, so a false seen by a test was written by the command.
        record->success = true;
        varnello::json::CommandRequest request;
        request.group = "PTZ";
        request.id = command;
        if (params) {
            // Parsing resolves JSON escapes, so \n in a test's text reaches the command as a real
            // line feed. The tree stores each value as text, which is why a quoted and a bare
            // number look alike to the commands.
            request.params = ptz_test::parseJson(*params);
            record->params = request.params;
        }
        varnello::json::CommandSender(varnello::messaging::MessageBoard::instance()).deliver(request, record);
        // The record is read straight after deliver, which relies on the command being answered
        // before that call returns.
        return *record;
    }

    // A started camera added by command; its driver as the plug-in made it.
    std::shared_ptr<FakePtzDriver> addCamera(const std::string& name, const std::string& ip) {
        // An ASSERT cannot be used in a function that returns a value, so a failed add is noted
        // here and the caller stops on the null pointer.
        const Record added = send("AddCamera", cameraParams(name, ip));
        EXPECT_EQ(added.reply, OK) << name;
        const std::vector<std::shared_ptr<FakePtzDriver>> drivers = ptz_test::fakePlugIn().drivers(ip);
        // Takes the last driver the plug-in lists for this address. An empty list gives null
        // instead of calling back() on an empty vector.
        return drivers.empty() ? nullptr : drivers.back();
    }

    varnello::TransformManager transforms;
    varnello::SettingsManager settings;
    TempFolder models{"ptz_commands"};
    // Atomic because some tests send commands from several threads, and the callbacks may run on
    // them.
    std::atomic<int> saves{0};
    std::atomic<int> signals{0};
    varnello::ytl::ScopedConnections connections;
    // Declared last, so it is destroyed first, before the transforms, settings and counters it was
    // given or calls back into.
    std::unique_ptr<Processor> processor;
};

TEST_F(ProcessorCommandsTest, EveryCommandNeedsItsParams) {
    // Sends each command with no params at all and expects one shared refusal text, whatever the
    // command would have read.
    for (const char* command : ALL_COMMANDS) {
        // Makes the first error line below belong to this command and not to the one before.
        LogCapture::instance().clear();
        const Record record = send(command, boost::none);
        // "<unspecified file>" is how the property tree's file error prints an empty file name, so
        // it appears in refusals raised with that error type, as for the node sizes in the next
        // test.
        EXPECT_EQ(record.reply, failed(command, "<unspecified file>: parameters node empty")) << command;
        EXPECT_FALSE(record.success) << command;
        // The two home commands name the parameter they need in the log line. The reply does not
        // differ.
        const std::string suffix =
            std::string(command) == "SetHomePos" || std::string(command) == "GotoHomePos" ? " [ip]" : "";
        const std::vector<std::string> errors = LogCapture::instance().messagesOf("error", "PTZ Camera Processor");
        // front() on an empty vector is undefined, so a missing log line has to end the test here.
        ASSERT_FALSE(errors.empty()) << command;
        EXPECT_EQ(errors.front(), std::string(command) + " call must have parameters" + suffix);
    }
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(signals, 0);
}

// Works on a set with one camera and compares the full camera listing after each refusal, so a
// command that changed something is reported under its own row and not at the end.
TEST_F(ProcessorCommandsTest, EachCommandsRefusalsAndTextsLeaveTheSetAsItWas) {
    // Puts a frame "lidar1" into the transform manager. Without it the two rows that use a LiDAR's
    // name would have nothing to collide with.
    transforms.setTransform(L"lidar1", L"world", varnello::Pose(), 0);
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    // The listing every row must still produce, taken after the one successful add.
    const std::string listed = send("GetCameras", std::string("{}")).reply;
    // The add above already saved and signalled, so the test compares with these values and not
    // with zero.
    const int savesBefore = saves;
    const int signalsBefore = signals;

    struct Case {
        const char* name;
        const char* command;
        std::string params;
        std::string reply;
        // Set for rows whose text continues with words the test does not spell out, such as the
        // tail of a conversion error.
        bool prefixOnly = false;
    };
    const std::string move = R"(", "ptz": [1, 2, 3]})";
    // Two shapes of refusal occur for an unknown address. Moves, position, point and home commands
    // answer with a "result" text, while the follow, edit, remove and calibration commands use the
    // shared failure path with an "error" text. Clients compare both, so a command must not switch
    // from one to the other.
    const std::vector<Case> cases = {
        {"absolute move, camera not in the set", "AbsoluteMoveCamera", R"({"ip": "10.9.9.9)" + move,
         notFound("10.9.9.9")},
        {"relative move, camera not in the set", "RelativeMoveCamera", R"({"ip": "10.9.9.9)" + move,
         notFound("10.9.9.9")},
        {"geo move, camera not in the set", "GeoMoveCamera", R"({"ip": "10.9.9.9)" + move, notFound("10.9.9.9")},
        {"position, camera not in the set", "GetAbsoluteCameraPos", R"({"ip": "10.9.9.9"})", notFound("10.9.9.9")},
        {"point, camera not in the set", "PointCamera", R"({"ip": "10.9.9.9", "xyz": [1, 2, 3], "zoom": 1})",
         notFound("10.9.9.9")},
        {"set home, camera not in the set", "SetHomePos", R"({"ip": "10.9.9.9"})", notFound("10.9.9.9")},
        {"go home, camera not in the set", "GotoHomePos", R"({"ip": "10.9.9.9"})", notFound("10.9.9.9")},
        {"an address that leaves its string", "GetAbsoluteCameraPos", R"({"ip": "x\"}"})", notFound(R"(x\"})")},
        {"move with two numbers", "AbsoluteMoveCamera", R"({"ip": "10.0.0.1", "ptz": [1, 2]})",
         failed("AbsoluteMoveCamera", "<unspecified file>: XYZ node size is not 3")},
        {"move without ptz", "RelativeMoveCamera", R"({"ip": "10.0.0.1"})",
         failed("RelativeMoveCamera", "No such node (ptz)")},
        {"move to a word", "AbsoluteMoveCamera", R"({"ip": "10.0.0.1", "ptz": [1, "up", 3]})",
         failedStart("AbsoluteMoveCamera", "conversion of data to type"), true},
        {"geo area of three", "GeoMoveCamera", R"({"ip": "10.0.0.1", "ptz": [1, 2, 3], "size": [1, 2, 3]})",
         failed("GeoMoveCamera", "<unspecified file>: XY node size is not 2")},
        {"move without ip", "GeoMoveCamera", R"({"ptz": [1, 2, 3]})", failed("GeoMoveCamera", "No such node (ip)")},
        {"point without zoom", "PointCamera", R"({"ip": "10.0.0.1", "xyz": [1, 2, 3]})",
         failed("PointCamera", "No such node (zoom)")},
        {"follow of a camera not in the set", "GetCameraFollowObject", R"({"ip": "10.9.9.9"})",
         failed("GetCameraFollowObject", "Camera 10.9.9.9not found")},
        {"follow with a negative id", "SetCameraFollowObject", R"({"ip": "10.0.0.1", "id": -4, "on": true})",
         failedStart("SetCameraFollowObject", "conversion of data to type"), true},
        {"control flag no truth value", "SetPTZControlEnabled", R"({"enabled": "maybe"})",
         failedStart("SetPTZControlEnabled", "conversion of data to type"), true},
        {"add without camera", "AddCamera", "{}", failedStart("AddCamera", "No such node (PTZCamera)"), true},
        {"add with empty name and address", "AddCamera", cameraParams("", ""),
         failed("AddCamera", "ERROR AddCamera missing mandatory parameter(s): name ip")},
        {"add at a taken address", "AddCamera", cameraParams("other", "10.0.0.1"),
         failed("AddCamera", "AddCamera:other has a duplicate name or IP or wrong camera type:10.0.0.1")},
        {"add an ONVIF camera by host name", "AddCamera", cameraParams("cam9", "camera.local", "ONVIF"),
         failedStart("AddCamera", "AddCamera: ip:'camera.local' is no IP address"), true},
        {"add an ONVIF camera with a port", "AddCamera", cameraParams("cam9", "10.0.0.9:8080", "ONVIF"),
         failedStart("AddCamera", "AddCamera: ip:'10.0.0.9:8080' is no IP address"), true},
        {"add a camera named world", "AddCamera", cameraParams("world", "10.0.0.9"),
         failedStart("AddCamera", "AddCamera: name:'world' is the name of a frame"), true},
        {"add a camera named as a LiDAR", "AddCamera", cameraParams("lidar1", "10.0.0.9"),
         failedStart("AddCamera", "AddCamera: name:'lidar1' is the name of a frame"), true},
        {"edit to an ONVIF host name", "EditCamera",
         R"({"PTZCamera": {"name": "cam1", "ip": "10.0.0.1", "type": "ONVIF", "new_ip": "camera.local"}})",
         failedStart("EditCamera", "EditCamera: ip:'camera.local' is no IP address"), true},
        {"edit a camera not in the set", "EditCamera", R"({"PTZCamera": {"name": "cam7", "ip": "10.9.9.9"}})",
         failed("EditCamera", "EditCamera: name'cam7', ip:'10.9.9.9' was not defined with this ip, or had name "
                              "defined already, cannot be updated")},
        {"edit to the world's name", "EditCamera", R"({"PTZCamera": {"name": "world", "ip": "10.0.0.1"}})",
         failedStart("EditCamera", "EditCamera: name:'world' is the name of a frame"), true},
        {"rename to a LiDAR's name", "EditCamera", R"({"PTZCamera": {"name": "lidar1", "ip": "10.0.0.1"}})",
         failedStart("EditCamera", "EditCamera: name:'lidar1' is the name of a frame"), true},
        {"remove a camera not in the set", "RemoveCamera", R"({"ip": "10.9.9.9"})",
         failed("RemoveCamera", "RemoveCamera: ip:'10.9.9.9' was not defined with this ip, cannot be removed")},
        {"remove without ip", "RemoveCamera", "{}", failed("RemoveCamera", "No such node (ip)")},
        {"calibrate a camera not in the set", "AddCameraCalibration",
         R"({"ip": "10.9.9.9", "pose": {"position": [1, 2, 3], "ypr": [0, 0, 0]}})",
         failed("AddCameraCalibration", "AddCameraCalibration: ip='10.9.9.9' no camera was found with this ip, "
                                        "calibration cannot be updated")},
    };
    for (const Case& c : cases) {
        const Record record = send(c.command, c.params);
        if (c.prefixOnly) {
            // Starts-with test: at position 0 rfind finds the prefix there or nowhere.
            EXPECT_EQ(record.reply.rfind(c.reply, 0), 0U) << c.name << ": " << record.reply;
        } else {
            EXPECT_EQ(record.reply, c.reply) << c.name;
        }
        EXPECT_FALSE(record.success) << c.name;
        // A row with a prefix says nothing about the end of its reply, so parsing checks that the
        // object is properly closed.
        EXPECT_NO_THROW(ptz_test::parseJson(record.reply)) << c.name << " is no JSON: " << record.reply;
        EXPECT_EQ(send("GetCameras", std::string("{}")).reply, listed) << c.name;
    }
    // Both counters must stand still over the whole table, so a save without a visible change in
    // the listing is caught too.
    EXPECT_EQ(saves, savesBefore);
    EXPECT_EQ(signals, signalsBefore);
    // No refused move reached the camera.
    EXPECT_EQ(cam->callCount("absoluteMove") + cam->callCount("relativeMove") + cam->callCount("geoMove"), 0U);
    // A command for the known address still succeeds, so the refusals above were not those of a
    // processor that had stopped answering.
    EXPECT_TRUE(send("GetCameraFollowObject", std::string(R"({"ip": "10.0.0.1"})")).success);
}

TEST_F(ProcessorCommandsTest, ClientTextInALogLineForgesNoLine) {
    // The JSON escapes below reach the processor as line feeds.
    struct Case {
        const char* name;
        const char* command;
        std::string params;
        std::string logged;  // a part of the one line that carries the client text
    };
    const std::vector<Case> cases = {
        {"an address of no camera", "GetAbsoluteCameraPos", R"({"ip": "10.9.9.9\n[error] forged"})",
         R"([error] PTZ Camera Processor: Cannot find IP: 10.9.9.9\n[error] forged)"},
        {"an edit of no camera", "EditCamera", R"({"PTZCamera": {"name": "cam\nforged", "ip": "10.9.9.8"}})",
         R"([error] PTZ Camera Processor: EditCamera: name'cam\nforged', ip:'10.9.9.8' was not defined)"},
        {"an address that is none", "EditCamera", R"({"PTZCamera": {"name": "cam", "ip": "10.9.9.8\r"}})",
         R"([error] PTZ Camera Processor: Cannot find IP: 10.9.9.8\r)"},
        {"a camera of no driver", "AddCamera", cameraParams("cam", "10.0.0.5", R"(no\nsuch\u0007)"),
         R"(Unable to access PTZ camera plugin for no\nsuch\x07)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        // The exact refusals are the business of the test above. Here it matters that the command
        // failed and logged.
        EXPECT_NE(send(c.command, c.params).reply, OK);
        for (const std::string& line : LogCapture::instance().messages()) {
            // Looks at every captured line, not just the expected one, since client text may be
            // logged in more than one place.
            EXPECT_EQ(line.find_first_of("\n\r\a"), std::string::npos) << line;
        }
        // Also requires the escaped text to be present, because a log that simply dropped the
        // client's words would pass the check for control characters.
        EXPECT_GE(LogCapture::instance().count(c.logged), 1u) << c.logged;
    }
}

// An empty object is accepted where missing params are refused. No camera has been added, so the
// list is empty, follow control is on from the start, and stopping with nothing followed counts as
// success.
TEST_F(ProcessorCommandsTest, CommandsThatReadNothingAnswerAnEmptyParamsObject) {
    struct Case {
        const char* command;
        const char* reply;
    };
    const std::vector<Case> cases = {
        {"GetCameras", R"({"reply": "OK","result": []})"},
        {"GetPTZControlEnabled", R"({"reply": "OK","result": {"enabled":1}})"},
        {"StopFollowingAll", OK},
        // The models file is not there: the result is an empty object, not nothing.
        {"GetCameraModels", R"({"reply": "OK","result":{}})"},
    };
    for (const Case& c : cases) {
        const Record record = send(c.command, std::string("{}"));
        EXPECT_EQ(record.reply, c.reply) << c.command;
        EXPECT_TRUE(record.success) << c.command;
    }
}

// The reply says that the task was accepted, not that it ran, so each row waits for the driver's
// own record of the call.
TEST_F(ProcessorCommandsTest, MovesPointAndHomeReachTheCamera) {
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    struct Case {
        const char* command;
        const char* params;
        const char* operation;
        // Compared for the three moves. The home and point rows leave it at its default because
        // their positions are not checked.
        PanTilt position;
    };
    // The fractions used (12.5, 0.5, 8.25, 47.5) are exact in binary, so the doubles can be
    // compared with EXPECT_EQ after their way through text.
    const std::vector<Case> cases = {
        {"AbsoluteMoveCamera", R"({"ip": "10.0.0.1", "ptz": [12.5, -3, 2]})", "absoluteMove", {12.5, -3.0, 2.0}},
        {"RelativeMoveCamera", R"({"ip": "10.0.0.1", "ptz": [1, 0.5, 0]})", "relativeMove", {1.0, 0.5, 0.0}},
        {"GeoMoveCamera", R"({"ip": "10.0.0.1", "ptz": [47.5, 8.25, 0]})", "geoMove", {47.5, 8.25, 0.0}},
        {"GeoMoveCamera",
         R"({"ip": "10.0.0.1", "ptz": [47.5, 8.25, 0], "size": [10, 20]})",
         "geoMove",
         {47.5, 8.25, 0.0}},
        {"SetHomePos", R"({"ip": "10.0.0.1"})", "setHomePosition", {}},
        {"GotoHomePos", R"({"ip": "10.0.0.1"})", "gotoHomePosition", {}},
        {"PointCamera", R"({"ip": "10.0.0.1", "xyz": [10, 0, 0], "zoom": 1})", "pointCamera", {}},
    };
    for (const Case& c : cases) {
        // Counted per row because geoMove appears twice in the table and the driver may have been
        // called before this test's first command, for instance to go home after its start.
        const std::size_t before = cam->callCount(c.operation);
        const Record record = send(c.command, std::string(c.params));
        EXPECT_EQ(record.reply, OK) << c.command;
        EXPECT_TRUE(record.success) << c.command;
        // The task runs on the worker; wait for its call, bounded.
        for (int i = 0; i < 500 && cam->callCount(c.operation) == before; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // Exactly one more call: none means the task was lost, two that it ran twice.
        ASSERT_EQ(cam->callCount(c.operation), before + 1) << c.command;
        // Picks absoluteMove, relativeMove and geoMove by the capital "Move" in their names. The
        // home and point operations do not contain it.
        if (std::string(c.operation).find("Move") != std::string::npos) {
            const std::vector<ptz_test::FakeCall> calls = cam->calls();
            // Searches from the newest call backwards, since an earlier geoMove or a later call of
            // another kind may be in the list. The first match is the one this row caused.
            for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
                if (call->operation == c.operation) {
                    EXPECT_EQ(call->position.pan, c.position.pan) << c.command;
                    EXPECT_EQ(call->position.tilt, c.position.tilt) << c.command;
                    EXPECT_EQ(call->position.zoom, c.position.zoom) << c.command;
                    break;
                }
            }
        }
    }
}

TEST_F(ProcessorCommandsTest, APositionReadAfterAMoveReportsUnknownStates) {
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    // Holds the driver's answers back, so that none can replace the states between the two
    // commands.
    cam->holdCompletions(true);
    // Refused after the address was read: the cached states are already UNKNOWN.
    EXPECT_FALSE(send("AbsoluteMoveCamera", std::string(R"({"ip": "10.0.0.1", "ptz": [1, 2]})")).success);
    // The read succeeds although the states are unknown: it reports what is cached and does not
    // fail for lack of a fresh answer.
    const Record position = send("GetAbsoluteCameraPos", std::string(R"({"ip": "10.0.0.1"})"));
    EXPECT_TRUE(position.success);
    // Just the part up to the opening bracket is fixed. The position values are left open, and the
    // size check below asks for three of them.
    EXPECT_EQ(position.reply.rfind(R"({"reply": "OK", "pt_status": "UNKNOWN", "z_status": "UNKNOWN", "ptz": [)", 0), 0U)
        << position.reply;
    const boost::property_tree::ptree reply = ptz_test::parseJson(position.reply);
    EXPECT_EQ(reply.get_child("ptz").size(), 3U);
}

// Covers the switch in both directions, and its place before the reading of the params.
TEST_F(ProcessorCommandsTest, ARelativeMoveWhileDisabledFailsWithItsText) {
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    processor->enableManualMode(false);
    // The second round sends no params at all and still gets the disabled text, not "parameters
    // node empty", so the switch is checked first.
    for (const boost::optional<std::string>& params :
         {boost::optional<std::string>(R"({"ip": "10.0.0.1", "ptz": [1, 2, 3]})"), boost::optional<std::string>()}) {
        const Record record = send("RelativeMoveCamera", params);
        // This text comes without the "Parsing JSON parameters" opening, so failed() cannot be
        // used for it.
        EXPECT_EQ(record.reply,
                  R"({"reply": "FAIL", "error" : "RelativeMoveCamera currently disabled in manual mode"})");
        EXPECT_FALSE(record.success);
    }
    const std::vector<std::string> warnings = LogCapture::instance().messagesOf("warn", "PTZ Camera Processor");
    // One warning per refused command: two rounds, two lines.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "RelativeMoveCamera currently disabled in manual mode"), 2);
    processor->enableManualMode(true);
    // The same request succeeds once the mode is back on, which ties the refusals to the switch.
    EXPECT_TRUE(send("RelativeMoveCamera", std::string(R"({"ip": "10.0.0.1", "ptz": [1, 2, 3]})")).success);
}

TEST_F(ProcessorCommandsTest, ATaskTheStoppedWorkerRefusesFailsWithTheWarning) {
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    // The camera was added first and stays in the set, so the commands get past the address lookup
    // and fail where the task is handed over.
    processor->stopWorker();
    // The text is that of the refused hand-over itself, and it is the same for all six commands,
    // whatever they asked of the camera.
    const char* const refused =
        R"({"reply": "FAIL", "error" : "Task Processor not running or shutting down [sendCameraTask]"})";
    for (const char* command : {"AbsoluteMoveCamera", "RelativeMoveCamera", "GeoMoveCamera"}) {
        const Record record = send(command, std::string(R"({"ip": "10.0.0.1", "ptz": [1, 2, 3]})"));
        EXPECT_EQ(record.reply, refused) << command;
        EXPECT_FALSE(record.success) << command;
    }
    for (const char* command : {"SetHomePos", "GotoHomePos"}) {
        EXPECT_EQ(send(command, std::string(R"({"ip": "10.0.0.1"})")).reply, refused) << command;
    }
    EXPECT_EQ(send("PointCamera", std::string(R"({"ip": "10.0.0.1", "xyz": [1, 2, 3], "zoom": 1})")).reply, refused);
}

// The steps build on each other: the flag goes from on to off and on again, then one object is
// followed, wrongly stopped and finally released. Moving a step changes what the later ones should
// see.
TEST_F(ProcessorCommandsTest, TheControlFlagRulesTheFollowCommands) {
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    // "maybe" is no truth value. The command fails and the flag read next is still 1, so a refused
    // text must not count as false.
    EXPECT_EQ(send("SetPTZControlEnabled", std::string(R"({"enabled": "maybe"})")).success, false);
    EXPECT_EQ(send("GetPTZControlEnabled", std::string("{}")).reply, R"({"reply": "OK","result": {"enabled":1}})");

    EXPECT_EQ(send("SetPTZControlEnabled", std::string(R"({"enabled": false})")).reply, OK);
    EXPECT_EQ(send("GetPTZControlEnabled", std::string("{}")).reply, R"({"reply": "OK","result": {"enabled":0}})");
    const std::string disabled = "Camera follow control is not enabled";
    // With the flag off, both the stop for all cameras and the single follow are refused with the
    // same reason.
    EXPECT_EQ(send("StopFollowingAll", std::string("{}")).reply, failed("StopFollowingAll", disabled));
    EXPECT_EQ(send("SetCameraFollowObject", std::string(R"({"ip": "10.0.0.1", "id": 5, "on": true})")).reply,
              failed("SetCameraFollowObject", disabled));

    // Here the value is the text "1", above it was a bare false. Both are accepted as truth
    // values.
    EXPECT_EQ(send("SetPTZControlEnabled", std::string(R"({"enabled": "1"})")).reply, OK);
    // The id 0 stands for a camera that follows nothing.
    EXPECT_EQ(send("GetCameraFollowObject", std::string(R"({"ip": "10.0.0.1"})")).reply,
              R"({"reply": "OK","result": {"track_id": "0"}})");

    // Followed by hand: the id is reported until a stop for exactly that id.
    EXPECT_EQ(
        send("SetCameraFollowObject", std::string(R"({"ip": "10.0.0.1", "id": "18446744073709551000", "on": true})"))
            .reply,
        OK);
    // The id is 616 below 2 to the power of 64, too large for a signed 64-bit number, and a double
    // would round it, so reading it back unchanged shows that it stayed an unsigned integer all
    // the way.
    EXPECT_EQ(send("GetCameraFollowObject", std::string(R"({"ip": "10.0.0.1"})")).reply,
              R"({"reply": "OK","result": {"track_id": "18446744073709551000"}})");
    // A stop has to name the object actually followed. Asking for 7 fails, the error names both
    // ids, and the camera goes on following.
    EXPECT_EQ(send("SetCameraFollowObject", std::string(R"({"ip": "10.0.0.1", "id": 7, "on": false})")).reply,
              failed("SetCameraFollowObject", "Stop follow request on object 7 does not match with the object "
                                              "18446744073709551000 camera is following. Set camera 10.0.0.1 to "
                                              "stop following object 7 failed"));
    // Ends the follow without naming an id, unlike the single stop above.
    EXPECT_EQ(send("StopFollowingAll", std::string("{}")).reply, OK);
    EXPECT_EQ(send("GetCameraFollowObject", std::string(R"({"ip": "10.0.0.1"})")).reply,
              R"({"reply": "OK","result": {"track_id": "0"}})");
}

TEST_F(ProcessorCommandsTest, EditingCommandsSaveAndSignalOnlyWhenTheyChangedTheSet) {
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    // Absolute counts work here because the counters start at zero with the fixture and the add is
    // the first command sent.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(cam->activations(), 1U);
    const std::string listed = send("GetCameras", std::string("{}")).reply;
    EXPECT_NE(listed.find("\"cam1\""), std::string::npos) << listed;
    // Checks the value and the key separately, so neither the password nor an emptied field for it
    // may appear in the listing.
    EXPECT_EQ(listed.find("secret"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("password"), std::string::npos) << listed;

    EXPECT_EQ(send("AddCameraCalibration",
                   std::string(R"({"ip": "10.0.0.1", "pose": {"position": [1, 2, 3], "ypr": [0, 0, 0]}})"))
                  .reply,
              OK);
    // One more of each for the calibration. The listing read in between added nothing, so reading
    // commands neither save nor signal.
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(signals, 2);

    EXPECT_EQ(send("RemoveCamera", std::string(R"({"ip": "10.0.0.1"})")).reply, OK);
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(signals, 3);
    EXPECT_EQ(send("GetCameras", std::string("{}")).reply, R"({"reply": "OK","result": []})");
    // The removed camera is answered exactly like one that was never there.
    EXPECT_EQ(send("AbsoluteMoveCamera", std::string(R"({"ip": "10.0.0.1", "ptz": [1, 2, 3]})")).reply,
              notFound("10.0.0.1"));
}

TEST_F(ProcessorCommandsTest, AnAddCameraWhileAnActivationRunsIsRefusedAndChangesNothing) {
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    // Has to precede the edit, otherwise its activation could finish before the test looks.
    cam->holdActivations(true);
    // The edit re-activates cam1 and waits for that run, which the held activation keeps open.
    std::future<Record> edit = std::async(std::launch::async, [this] {
        // Sent from another thread because it blocks until the activation ends, and the test
        // releases that activation further down. On the test's own thread the two would wait for
        // each other.
        return send("EditCamera", std::string(R"({"PTZCamera": {"name": "cam1", "ip": "10.0.0.1", "custom": "x"}})"));
    });
    for (int i = 0; i < 500 && !processor->activationPending(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // If no activation is pending, the add below would not meet the situation this test is about,
    // so going on would prove nothing.
    ASSERT_TRUE(processor->activationPending());
    // Read while the edit is still open, so the later comparison is with the set as it stands at
    // this moment and not with the state before the edit.
    const std::string listed = send("GetCameras", std::string("{}")).reply;
    const int savesBefore = saves;

    const Record refused = send("AddCamera", cameraParams("cam2", "10.0.0.2"));
    EXPECT_EQ(refused.reply, failed("AddCamera", "Wait until the previous camera activation attempt finishes."));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(send("GetCameras", std::string("{}")).reply, listed);
    EXPECT_EQ(saves, savesBefore);
    // The refusal comes before a driver is made: the plug-in was not asked for one at the new
    // address.
    EXPECT_TRUE(ptz_test::fakePlugIn().drivers("10.0.0.2").empty());

    cam->holdActivations(false);
    ASSERT_EQ(edit.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(edit.get().reply, OK);
    // By the time the edit has its answer the pending mark is gone, so a client may send its next
    // add straight after the reply.
    EXPECT_FALSE(processor->activationPending());
    // The very request refused above now succeeds, so the refusal left nothing behind that would
    // block the name or address.
    EXPECT_EQ(send("AddCamera", cameraParams("cam2", "10.0.0.2")).reply, OK);
}

// python3's own JSON reader takes every reply, the ones quoting client text included, and finds
// "reply" in each.
TEST_F(ProcessorCommandsTest, RepliesAreJsonToAnIndependentReader) {
    // The JSON escape gives the camera a name with a real quote in it, which the listing has to
    // escape again.
    const std::shared_ptr<FakePtzDriver> cam = addCamera(R"(cam\"1)", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    // Chosen so that client text comes back in different places: a quote in the listed name, a
    // quote, backslash and line feed in an unknown address, and a name with a backslash in the
    // refusal for a taken address. The move has a control character where a number belongs.
    const std::vector<std::pair<const char*, std::string>> commands = {
        {"GetCameras", "{}"},
        {"GetAbsoluteCameraPos", R"({"ip": "10.0.0.1"})"},
        {"GetAbsoluteCameraPos", R"({"ip": "a\"b\\c\nd"})"},
        {"GetCameraFollowObject", R"({"ip": "x\"}"})"},
        {"AbsoluteMoveCamera", R"({"ip": "10.0.0.1", "ptz": ["\u0001", 2, 3]})"},
        {"GetPTZControlEnabled", "{}"},
        {"GetCameraModels", "{}"},
        {"AddCamera", cameraParams(R"(cam\\2)", "10.0.0.1")},
    };
    std::string replies = "[";
    for (const auto& command : commands) {
        // The text is longer than one character as soon as a reply has been added after the
        // bracket, so each reply but the first gets a comma in front.
        replies += std::string(replies.size() > 1 ? "," : "") + send(command.first, command.second).reply;
    }
    replies += "]";
    // Python's reader rejects raw control characters inside strings, so a missed escape fails the
    // load. The sum counts the replies that hold OK or FAIL and must reach the number of commands,
    // eight.
    EXPECT_EQ(ptz_test::runPython("import json, sys; replies = json.load(open(sys.argv[1])); "
                                  "print(sum(r[\"reply\"] in (\"OK\", \"FAIL\") for r in replies))",
                                  replies),
              std::to_string(commands.size()) + "\n");
}

// Commands of several clients at once, while one of them adds and removes a camera and the worker
// and the drivers' completions run: every command answers, OK exactly when it succeeded. (Under
// ThreadSanitizer this is the commands' race check.)
TEST_F(ProcessorCommandsTest, CommandsOfSeveralClientsAtOnceEachGetTheirAnswer) {
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    const std::vector<std::pair<const char*, const char*>> mixed = {
        {"AbsoluteMoveCamera", R"({"ip": "10.0.0.1", "ptz": [1, 2, 3]})"},
        {"GetAbsoluteCameraPos", R"({"ip": "10.0.0.1"})"},
        {"GeoMoveCamera", R"({"ip": "10.0.0.2", "ptz": [1, 2, 3]})"},
        {"GetCameras", "{}"},
        {"PointCamera", R"({"ip": "10.0.0.1", "xyz": [3, 4, 0], "zoom": 1})"},
        {"SetPTZControlEnabled", R"({"enabled": true})"},
        {"GetCameraFollowObject", R"({"ip": "10.0.0.2"})"},
        {"AddCameraCalibration", R"({"ip": "10.0.0.1", "pose": {"position": [1, 2, 3], "ypr": [0, 0, 0]}})"},
    };
    const auto client = [&](int offset) {
        std::vector<std::string> broken;
        for (int i = 0; i < 40; ++i) {
            // The offset makes the clients start at different rows: client 0 with the absolute
            // move, client 2 with the geo move. Forty sends take each client five times through
            // the eight rows.
            const auto& command = mixed[(i + offset) % mixed.size()];
            const Record record = send(command.first, std::string(command.second));
            try {
                const std::string outcome = ptz_test::parseJson(record.reply).get<std::string>("reply");
                if ((outcome == "OK") != record.success) {
                    broken.push_back(record.reply);
                }
            } catch (const std::exception&) {
                // A reply that is no JSON, or has no "reply", throws in the parser. It is noted
                // with its command and the client carries on, so one broken reply does not hide
                // the others.
                broken.push_back(std::string(command.first) + ": " + record.reply);
            }
        }
        return broken;
    };
    // No other thread adds or removes cam2, and each command is answered before the next is sent,
    // so unlike the clients' commands all of these must succeed.
    const auto editor = [&] {
        std::vector<std::string> broken;
        for (int i = 0; i < 10; ++i) {
            // Both pairs must have the same type for the braced list, hence the explicit
            // std::string around the second text.
            for (const auto& command : {std::make_pair("AddCamera", cameraParams("cam2", "10.0.0.2")),
                                        std::make_pair("RemoveCamera", std::string(R"({"ip": "10.0.0.2"})"))}) {
                const Record record = send(command.first, command.second);
                if (!record.success) {
                    broken.push_back(record.reply);
                }
            }
        }
        return broken;
    };
    std::vector<std::future<std::vector<std::string>>> runs;
    for (int offset = 0; offset < 3; ++offset) {
        runs.push_back(std::async(std::launch::async, client, offset));
    }
    runs.push_back(std::async(std::launch::async, editor));
    for (auto& run : runs) {
        ASSERT_EQ(run.wait_for(120s), std::future_status::ready);
        // The threads collect the broken replies and the test's thread checks them, so a failure
        // prints the replies themselves.
        EXPECT_EQ(run.get(), std::vector<std::string>());
    }
}

// Commands while the pipeline's updates reach the real control logic, the camera timing switches
// the timed executor on and off and the cameras answer: everything ends, every command answers.
// (Under ThreadSanitizer this is the race check of commands, updates, worker, timing thread and
// driver completions at once.)
TEST_F(ProcessorCommandsTest, CommandsUpdatesTimingAndCameraAnswersAtOnceAllEnd) {
    // Replaces the recording logic with the real one, and does so before the camera is added, as a
    // new processor starts without cameras.
    makeProcessor(models.file("none.json"), &makeProcessorControl);
    const std::shared_ptr<FakePtzDriver> cam = addCamera("cam1", "10.0.0.1");
    ASSERT_NE(cam, nullptr);
    // An enabled rule for zone 1, the same zone the updates below report trackables and violations
    // for.
    processor->slotRuleChange(ptz_test::ptzRules({{1, {5, true}}}));
    std::atomic<bool> stop{false};
    const auto updates = [&] {
        // The counter doubles as time stamp, so stamps rise from update to update. There is no
        // pause, which keeps the processor under steady load until the flag is set.
        for (std::int64_t i = 1; !stop; ++i) {
            processor->slotTrackableMap(
                ptz_test::trackables({{1, ptz_test::at(static_cast<float>(i % 10), 1)}, {2, ptz_test::at(-3, 2)}}, i));
            processor->slotContainedTrackables({{ptz_test::zone(1), {1, 2}}});
            // In each fifth round trackable 1 enters the zone and trackable 2 is deleted. The next
            // round's map brings 2 back, so the logic keeps losing and regaining an object.
            if (i % 5 == 0) {
                processor->slotEventZoneViolations(ptz_test::violation(1), varnello::pellin::CameraFollow::Start);
                processor->slotDeletions({2});
            }
        }
    };
    const auto timing = [&] {
        for (int i = 0; !stop; ++i) {
            // Even rounds switch the timing on, odd ones off, with about 2 ms between them, so the
            // executor is replaced again and again while tasks are under way.
            processor->slotCameraTimingChange(ptz_test::cameraTiming(i % 2 == 0, 1));
            std::this_thread::sleep_for(2ms);
        }
    };
    const auto commands = [&] {
        std::vector<std::string> broken;
        // The order matters: follow control is switched off before the stop for all and on again
        // after it, so follow commands meet both settings. Other threads change who follows what,
        // so a row may be refused with good reason.
        const std::vector<std::pair<const char*, const char*>> mixed = {
            {"AbsoluteMoveCamera", R"({"ip": "10.0.0.1", "ptz": [1, 2, 3]})"},
            {"SetCameraFollowObject", R"({"ip": "10.0.0.1", "id": 1, "on": true})"},
            {"GetCameraFollowObject", R"({"ip": "10.0.0.1"})"},
            {"SetPTZControlEnabled", R"({"enabled": false})"},
            {"StopFollowingAll", "{}"},
            {"SetPTZControlEnabled", R"({"enabled": true})"},
            {"PointCamera", R"({"ip": "10.0.0.1", "xyz": [3, 4, 0], "zoom": 1})"},
            {"SetCameraFollowObject", R"({"ip": "10.0.0.1", "id": 1, "on": false})"},
        };
        // Four hundred sends are fifty rounds of the eight rows.
        for (int i = 0; i < 400; ++i) {
            const auto& command = mixed[i % mixed.size()];
            const Record record = send(command.first, std::string(command.second));
            // Either outcome is fine as long as text and flag agree. A reply that cannot be parsed
            // throws out of the lambda and surfaces at commanding.get().
            if (record.reply.empty() ||
                (ptz_test::parseJson(record.reply).get<std::string>("reply") == "OK") != record.success) {
                broken.push_back(record.reply);
            }
        }
        return broken;
    };
    std::future<void> updating = std::async(std::launch::async, updates);
    std::future<void> switching = std::async(std::launch::async, timing);
    std::future<std::vector<std::string>> commanding = std::async(std::launch::async, commands);
    const bool answered = commanding.wait_for(120s) == std::future_status::ready;
    // Set before the ASSERT on purpose. A failed ASSERT leaves the test, and the futures of
    // std::async then wait for their threads, whose loops end on this flag.
    stop = true;
    ASSERT_TRUE(answered);
    EXPECT_EQ(commanding.get(), std::vector<std::string>());
    ASSERT_EQ(updating.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(switching.wait_for(60s), std::future_status::ready);
    // Agreeing replies could all be refusals, so this asks for at least one of the absolute moves
    // to have arrived at the driver.
    EXPECT_GT(cam->callCount("absoluteMove"), 0U);
}

TEST_F(ProcessorCommandsTest, CameraModelsAreServedAsTheFileHolds) {
    // The value is written 2.0 so that a copy which parsed and rewrote the numbers, say as 2,
    // would show.
    const std::string text = R"({"model-a": {"pan_gain": 2.0}})";
    // The path goes in through the constructor, so the file is written first and the processor
    // built anew on it.
    makeProcessor(models.write("models.json", text));
    const Record record = send("GetCameraModels", std::string("{}"));
    EXPECT_TRUE(record.success);
    EXPECT_EQ(record.reply, std::string(R"({"reply": "OK","result":)") + text + "}");
}

}  // namespace
