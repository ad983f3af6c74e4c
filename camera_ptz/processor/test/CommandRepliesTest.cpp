// The reply texts of the "PTZ" commands as clients compare them, and the failure reply: its prefix
// with the blank before the colon, client text escaped so the reply stays one JSON object, the log
// line, and a record that is not there.

#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <camera_ptz/processor/CommandReplies.h>
#include <logging_manager/testing/LogCapture.h>

#include "CommandTestSupport.h"

using namespace ptz_camera;
using boost::property_tree::ptree;
using ptz_test::parseJson;
using Record = varnello::json::CommandInterface::InOutParameters;

// Each reply is built while the table is filled and then compared byte for byte, so the spacing is
// part of what is checked: the OK replies with a result have no blank after the first comma, the
// position reply has one. A reply function that changes a blank fails here although the JSON would
// mean the same.
TEST(CommandRepliesTest, TextsAreTheOnesClientsKnow) {
    struct Case {
        const char* name;
        std::string reply;
        const char* expected;
    };
    // JSON has no notation for NaN or infinity, so both must come out as null, while the finite
    // 2.0 in the same row keeps its form 2.000000e+00.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows sit on edges: a status cast from 7 must read "UNKNOWN", and 18446744073709551615,
    // the largest unsigned 64-bit number, is expected in quotes because a reader that stores
    // numbers as doubles would round it.
    const std::vector<Case> cases = {
        {"ok", ptzOkReply(), R"({"reply": "OK"})"},
        {"camera not found", cameraNotFoundReply("10.0.0.7"),
         R"({"reply": "FAIL", "result":"No PTZ camera with IP 10.0.0.7 found"})"},
        {"position", cameraPositionReply(IDLE, UNKNOWN, PanTilt{12.5, -3.0, 1.0}),
         R"({"reply": "OK", "pt_status": "IDLE", "z_status": "UNKNOWN", "ptz": [1.250000e+01,-3.000000e+00,1.000000e+00]})"},
        {"position of a moving camera",
         cameraPositionReply(MOVING, static_cast<MoveStatus>(7), PanTilt{0.0, 1e-7, 123456.0}),
         R"({"reply": "OK", "pt_status": "MOVING", "z_status": "UNKNOWN", "ptz": [0.000000e+00,1.000000e-07,1.234560e+05]})"},
        {"position not finite",
         cameraPositionReply(IDLE, IDLE, PanTilt{nan, std::numeric_limits<double>::infinity(), 2.0}),
         R"({"reply": "OK", "pt_status": "IDLE", "z_status": "IDLE", "ptz": [null,null,2.000000e+00]})"},
        {"followed trackable", followObjectReply(18446744073709551615ULL),
         R"({"reply": "OK","result": {"track_id": "18446744073709551615"}})"},
        {"no followed trackable", followObjectReply(0), R"({"reply": "OK","result": {"track_id": "0"}})"},
        {"control on", controlEnabledReply(true), R"({"reply": "OK","result": {"enabled":1}})"},
        {"control off", controlEnabledReply(false), R"({"reply": "OK","result": {"enabled":0}})"},
        {"models", cameraModelsReply(R"({"m1": {"pan_gain": 2}})"),
         R"({"reply": "OK","result":{"m1": {"pan_gain": 2}}})"},
        {"no models text", cameraModelsReply(""), R"({"reply": "OK","result":{}})"},
        {"blank models text", cameraModelsReply(" \n"), R"({"reply": "OK","result":{}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply, c.expected) << c.name;
        // Equality alone would accept a wrong expected text that the code shares, so the reply is
        // parsed as well.
        EXPECT_NO_THROW(parseJson(c.reply)) << c.name << " is no JSON";
    }
}

TEST(CommandRepliesTest, ClientTextCannotLeaveItsString) {
    // This text closes its string, adds a second "reply" member and ends in a backslash and a line
    // feed, so an unescaped copy would break the object or change its meaning.
    const std::string ip = "10.0.0.7\", \"reply\": \"OK\\\n";
    const ptree notFound = parseJson(cameraNotFoundReply(ip));
    EXPECT_EQ(notFound.get<std::string>("reply"), "FAIL");
    EXPECT_EQ(notFound.get<std::string>("result"), "No PTZ camera with IP " + ip + " found");
    // A property tree keeps duplicate keys as separate children and get returns the first, so the
    // size is what reveals a smuggled member.
    EXPECT_EQ(notFound.size(), 2U);

    const ptree fail = parseJson(ptzFailReply(ip));
    EXPECT_EQ(fail.get<std::string>("error"), ip);
    EXPECT_EQ(fail.size(), 2U);
}

TEST(CommandRepliesTest, FailureReplyNamesTheCommandAndClearsSuccess) {
    LogCapture::instance().clear();
    auto record = std::make_shared<Record>();
    // Starts true so that the false expected below must come from the call.
    record->success = true;
    setJsonFailReply("GeoMoveCamera", std::runtime_error("ip \"x\"\nsecond line"), record);

    const std::string text = "Parsing JSON parameters for \"GeoMoveCamera\" failed: 'ip \"x\"\nsecond line";
    EXPECT_FALSE(record->success);
    // rfind with position 0 is a starts-with test. It runs on the raw text because parsing would
    // lose the blank before the colon.
    EXPECT_EQ(record->reply.rfind(R"({"reply": "FAIL", "error" : ")", 0), 0U) << record->reply;
    EXPECT_EQ(parseJson(record->reply).get<std::string>("error"), text);
    // The log line keeps one line: the client's line feed is written as "\n".
    EXPECT_EQ(
        LogCapture::instance().messagesOf("error", "PTZ Camera Processor"),
        (std::vector<std::string>{"Parsing JSON parameters for \"GeoMoveCamera\" failed: 'ip \"x\"\\nsecond line"}));

    // Without a record there is nothing to answer, yet the failure is still logged: the log was
    // not cleared in between, so the two lines are the one from above and this one.
    setJsonFailReply("GetCameras", std::runtime_error("gone"), nullptr);
    EXPECT_EQ(LogCapture::instance().messagesOf("error", "PTZ Camera Processor").size(), 2U);
}
