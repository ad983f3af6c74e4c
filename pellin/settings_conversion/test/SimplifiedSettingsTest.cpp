/*
 * Exercises the settings server as a client would, by sending JSON commands over the process-wide
 * message board and comparing the reply text. The server is given only a path, and the file behind
 * it is written, replaced or removed between requests, because its contents are read when a
 * request comes. A server object has to be alive for a request to be answered. Failures are
 * checked both in the reply and in the log.
 */
#include <pellin/settings_conversion/SimplifiedSettings.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <logging_manager/testing/LogCapture.h>
#include <message_board/CommandSender.h>
#include <message_board/JsonText.h>
#include <message_board/MessageBoard.h>

namespace varnello::pellin {
namespace {

namespace fs = std::filesystem;

// Accepts every pair of strings, so this callback never turns a request away.
bool anySimplifiedCommand(const std::string&, const std::string&) { return true; }

// Differs from the next envelope only in its empty "params" object. Being present is enough;
// leaving it out is an error.
const std::string WITH_PARAMS =
    R"({"group":"SIMPLIFIED_SETTINGS","command":{"id":"GetSimplifiedSettings","params":{}}})";
const std::string WITHOUT_PARAMS = R"({"group":"SIMPLIFIED_SETTINGS","command":{"id":"GetSimplifiedSettings"}})";

class SimplifiedSettingsTest : public ::testing::Test {
protected:
    // The process id separates parallel runs. Tests of one process share the name, so the
    // destructor has to remove the file.
    SimplifiedSettingsTest()
        : path_(fs::temp_directory_path() / ("simplified_" + std::to_string(::getpid()) + ".json")) {}
    ~SimplifiedSettingsTest() override {
        std::error_code error;
        fs::remove(path_, error);
    }
    void writeSettings(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    json::CommandOutcome request(const std::string& envelope) const {
        return sender_.send(envelope, anySimplifiedCommand);
    }

    fs::path path_;
    // Uses the shared board because the server is given none of its own; the two meet there.
    json::CommandSender sender_{messaging::MessageBoard::instance()};
};

TEST_F(SimplifiedSettingsTest, RepliesForFileContents) {
    // Failure replies have a space after each colon and no final newline, unlike the compact OK
    // replies, and are compared exactly.
    const auto failed = [](const std::string& error) {
        return "{\"reply\": \"FAIL\", \"error\": " + json::quote(error) + "}";
    };
    const std::string path = path_.string();
    // A reply of just "FAIL" asks only for a failure that names the file, leaving the parser's
    // wording open.
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        std::string envelope;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"values come back as strings, without spaces", R"({ "a": 1, "b": [true, null], "c": {"d": "x"} })",
         WITH_PARAMS, "{\"reply\":\"OK\",\"result\":{\"a\":\"1\",\"b\":[\"true\",\"null\"],\"c\":{\"d\":\"x\"}}}\n"},
        {"no parameters node", "{}", WITHOUT_PARAMS, failed("<unspecified file>: parameters node empty")},
        {"no file", nullptr, WITH_PARAMS, failed(path + ": cannot open file")},
        {"empty file", "", WITH_PARAMS, "FAIL"},
        {"not JSON", "{\"a\":", WITH_PARAMS, "FAIL"},
        {"nested past the reader's cap", nullptr, WITH_PARAMS, "FAIL"},
    };
    // One server answers all cases, so each new file content must be picked up without a restart.
    SimplifiedSettings server(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file; otherwise the "no file" case would find one.
        fs::remove(path_);
        if (c.content != nullptr) {
            writeSettings(c.content);
        } else if (std::string(c.name).find("nested") != std::string::npos) {
            // Built here because of its size: 100000 nested arrays, correctly closed, so only the
            // depth can be refused.
            writeSettings(std::string(100000, '[') + std::string(100000, ']'));
        }
        const json::CommandOutcome outcome = request(c.envelope);
        if (c.reply == "FAIL") {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(outcome.reply.rfind("{\"reply\": \"FAIL\", \"error\": \"" + path, 0), 0u) << outcome.reply;
            EXPECT_NE(outcome.status, json::CommandSender::STATUS_OK);
        } else {
            EXPECT_EQ(outcome.reply, c.reply);
        }
    }
}

TEST_F(SimplifiedSettingsTest, ReplacedFileIsAnsweredAtTheNextRequest) {
    SimplifiedSettings server(path_.string());
    writeSettings(R"({"mode":"first"})");
    EXPECT_EQ(request(WITH_PARAMS).reply, "{\"reply\":\"OK\",\"result\":{\"mode\":\"first\"}}\n");
    const fs::path replacement = path_.string() + ".new";
    std::ofstream(replacement) << R"({"mode":"second"})";
    // Renaming swaps the finished file in as one step; the stream above is already closed by then.
    fs::rename(replacement, path_);
    EXPECT_EQ(request(WITH_PARAMS).reply, "{\"reply\":\"OK\",\"result\":{\"mode\":\"second\"}}\n");
}

TEST_F(SimplifiedSettingsTest, NoAnswerOnceDestroyed) {
    writeSettings("{}");
    { SimplifiedSettings server(path_.string()); }
    const json::CommandOutcome outcome = request(WITH_PARAMS);
    EXPECT_EQ(outcome.status, json::CommandSender::STATUS_INVALID_ARGUMENT);
    EXPECT_NE(outcome.reply.find("FAIL"), std::string::npos);
}

TEST_F(SimplifiedSettingsTest, FailuresAreLogged) {
    ScopedLogCapture log;
    SimplifiedSettings server(path_.string());
    // No settings file exists here either, yet the missing parameters are what must be logged.
    request(WITHOUT_PARAMS);
    EXPECT_TRUE(log.containsAll({"[error] SimplifiedSettings: GetSimplifiedSettings call must have parameters"}));
    EXPECT_TRUE(log.containsAll({"[error] SimplifiedSettings: ", "parameters node empty"}));
}

}  // namespace
}  // namespace varnello::pellin
