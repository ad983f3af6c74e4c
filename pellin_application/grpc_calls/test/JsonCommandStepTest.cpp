// The JSON command step against a stub board: what it hands on and pushes, and that the log
// names the group and the command only, never the parameters (which carry passwords).

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

#include "json/JsonCommandStep.h"

namespace {

using namespace varnello::pellin::grpc_server::json;
using varnello::json::CommandInterface;
using varnello::json::CommandRequest;

// Stands in for the command servers. The callables from services() capture this board by pointer,
// so it must outlive every JsonCommandServices made from it.
struct StubBoard {
    bool served = true;
    bool succeeds = true;
    std::string seen;
    JsonCommandServices services() {
        // The callables fill JsonCommandServices by position, so their order matters. Permission
        // is granted for the value 1 alone, which is what lets GetRules through and stops AddRule
        // in the tests below.
        return {[](int permission) { return permission == 1; }, [] {},
                [this](const CommandRequest& request, const CommandInterface::Parameters& parameters) {
                    // Records what arrived, for example "RULES:GetRules with params"; the suffix
                    // appears only if the request carried a params object.
                    seen = request.group + ":" + request.id + (parameters->params ? " with params" : "");
                    parameters->reply = "reply of " + request.id;
                    // Two separate outcomes: returning false means that no server took the command
                    // (code 12), while success false with a true return means that a server
                    // refused it (code 3, with the reply as the text).
                    parameters->success = succeeds;
                    return served;
                }};
    }
};

// Debug level is needed because the first test looks for the "Received JSON command" line at that
// level.
Logger debugLogger() {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    return LoggingManager::getInstance().getLogger("JsonCommandStepTest");
}

TEST(JsonCommandStepTest, HandsOnTheParametersAndLogsNoneOfThem) {
    // The capture is shared, so lines from an earlier test could otherwise satisfy or spoil the
    // checks below.
    LogCapture::instance().clear();
    const Logger logger = debugLogger();
    StubBoard board;
    const JsonCommandResult result =
        runJsonCommand(R"({"group":"RULES","command":{"id":"GetRules","params":{"password":"s3cret"}}})", "c",
                       board.services(), logger);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.text, "JSON received and call passed");
    EXPECT_EQ(result.reply, "reply of GetRules");
    EXPECT_EQ(result.push, "");
    EXPECT_EQ(board.seen, "RULES:GetRules with params");
    EXPECT_TRUE(
        LogCapture::instance().contains("debug", "JsonCommandStepTest", "Received JSON command RULES:GetRules"));
    // Two closing braces are missing, so parsing fails while the password is already in the text;
    // an error message quoting its input would leak it.
    runJsonCommand(R"({"group":"RULES","command":{"id":"GetRules","params":{"password":"s3cret"})", "c",
                   board.services(), logger);  // broken
    // Nothing clears the capture between the two runs, so this one count covers both the good and
    // the broken command.
    EXPECT_EQ(LogCapture::instance().count("s3cret"), 0u);
}

TEST(JsonCommandStepTest, OutcomesOfTheBoardAndTheTable) {
    const Logger logger = debugLogger();
    struct Case {
        const char* name;
        bool served;
        bool succeeds;
        const char* text;
        int code;
        const char* status;
    };
    // Each row departs from a plain success in one respect. The last three leave the board
    // willing, so their codes come from the permission check or from the missing JSON node.
    const Case cases[] = {
        {"no server", false, true, R"({"group":"X","command":{"id":"GetRules"}})", 12,
         "No command server for X:GetRules"},
        {"server refuses", true, false, R"({"group":"RULES","command":{"id":"GetRules"}})", 3, "reply of GetRules"},
        {"configure-only command", true, true, R"({"group":"RULES","command":{"id":"AddRule"}})", 16,
         "Client c doesn't have enough permission for JsonCommandCall"},
        {"no id", true, true, R"({"group":"RULES","command":{}})", 10, "No such node (id)"},
        {"no group", true, true, R"({"command":{"id":"GetRules"}})", 10, "No such node (group)"},
    };
    for (const Case& c : cases) {
        StubBoard board;
        board.served = c.served;
        board.succeeds = c.succeeds;
        const JsonCommandResult result = runJsonCommand(c.text, "c", board.services(), logger);
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.text, c.status) << c.name;
    }
}

TEST(JsonCommandStepTest, ACounterLineChangeIsPushedWithItsParameters) {
    StubBoard board;
    JsonCommandServices services = board.services();
    // Grants everything, so the test doesn't depend on which permission RemoveCounterLine asks
    // for.
    services.permits = [](int) { return true; };
    const JsonCommandResult result =
        runJsonCommand(R"({"group":"COUNTERLINE","command":{"id":"RemoveCounterLine","params":{"name":"L1"}}})", "c",
                       services, debugLogger());
    // The pushed command has the id "State" and carries the original id as its mode. The
    // comparison is exact, so the line breaks and the four-space indent inside params count too.
    EXPECT_EQ(result.push, "{\"group\" : \"COUNTERLINE\",\"command\" :  {\"id\": \"State\",\"mode\": "
                           "\"RemoveCounterLine\",\"params\":{\n    \"name\": \"L1\"\n}\n}}");
}

// A command server that throws ends the command with 10, whatever it throws: the command runs on
// its group's worker, and the client's call waits for a result.
TEST(JsonCommandStepTest, AThrowingServerEndsWithAborted) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* status;
    };
    // An int is not a std::exception and has no message to pass on, so the second row expects the
    // fixed text.
    const Case cases[] = {
        {"a std::exception", [] { throw std::runtime_error("camera gone"); }, "camera gone"},
        {"anything else", [] { throw 42; }, "The command failed with an unknown error"},
    };
    for (const Case& c : cases) {
        StubBoard board;
        JsonCommandServices services = board.services();
        // Replaces the stub's own delivery, so no reply or success is set before the throw. The
        // return is there for the signature; both rows throw before it.
        services.deliver = [&c](const CommandRequest&, const CommandInterface::Parameters&) -> bool {
            c.fail();
            return true;
        };
        const JsonCommandResult result =
            runJsonCommand(R"({"group":"RULES","command":{"id":"GetRules"}})", "c", services, debugLogger());
        EXPECT_EQ(result.code, 10) << c.name;
        EXPECT_EQ(result.text, c.status) << c.name;
    }
}

}  // namespace
