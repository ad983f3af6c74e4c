#pragma once

// Rules over an in-memory settings store, commands sent through the JSON command sender and the
// message board as clients send them, and rule texts to send.

#include <memory>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <message_board/CommandSender.h>
#include <message_board/MessageBoard.h>
#include <pellin/rules_events/Rules.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace rules_test {

inline const std::string ZONE_A = "0a1b2c3d-0000-4000-8000-00000000000a";
inline const std::string ZONE_B = "0a1b2c3d-0000-4000-8000-00000000000b";

inline boost::uuids::uuid uuidOf(const std::string& text) { return boost::uuids::string_generator()(text); }

inline boost::property_tree::ptree parseJson(const std::string& text) {
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

// A rule object in JSON; `extra` is appended to its members (begin it with a comma).
inline std::string ruleJson(const std::string& type, const std::string& source, const std::string& sourceType = "Zone",
                            const std::string& trackType = "0", const std::string& extra = "") {
    return R"({"type":")" + type + R"(","name":"r","source_type":")" + sourceType + R"(","source_id":")" + source +
           R"(","track_type":")" + trackType + R"(","track_start":"Enter","track_stop":"Exit","enabled":"true")" +
           extra + "}";
}

struct Reply {
    bool ok;
    std::string reply;
    std::string error;  // the FAIL reply's "error"
};

class RulesTest : public ::testing::Test {
protected:
    RulesTest() : before_(LoggingManager::getInstance().getDefaultLogLevel()) {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    }
    ~RulesTest() override { LoggingManager::getInstance().setDefaultLogLevel(before_); }

    // The reply of one RULES command with these parameters (a JSON object text; empty for none).
    Reply command(const std::string& id, const std::string& params) {
        const std::string text = R"({"group":"RULES","command":{"id":")" + id + "\"" +
                                 (params.empty() ? std::string() : ",\"params\":" + params) + "}}";
        const json::CommandOutcome outcome =
            sender.send(text, [](const std::string&, const std::string&) { return true; });
        Reply reply{outcome.status == json::CommandSender::STATUS_OK, outcome.reply, ""};
        if (!reply.ok && !outcome.reply.empty()) {
            reply.error = parseJson(outcome.reply).get<std::string>("error", "");
        }
        return reply;
    }

    std::string add(const std::string& rule) { return command("AddRule", rule).error; }

    LogLevel before_;
    ScopedLogCapture log;
    SettingsManager settings;
    std::unique_ptr<pellin::Rules> rules = std::make_unique<pellin::Rules>(settings);
    json::CommandSender sender{messaging::MessageBoard::instance()};
};

}  // namespace rules_test
}  // namespace varnello
