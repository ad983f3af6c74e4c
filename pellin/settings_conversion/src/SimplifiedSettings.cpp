/*
 * Answers a message-board command with the JSON settings found at a fixed path, wrapped in a reply
 * envelope. The constructor subscribes a handler that captures this, so the destructor has to
 * unsubscribe before the object goes. The settings are read again for each request, so a change on
 * disk shows in the next reply, and a failed read becomes a failure reply instead of an exception
 * leaving the handler.
 */
#include <pellin/settings_conversion/SimplifiedSettings.h>

#include <fstream>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include <message_board/JsonText.h>
#include <settings_manager/DocumentReader.h>

namespace varnello {
namespace pellin {

namespace pt = boost::property_tree;

std::string simplifiedSettingsReply(std::istream& input, const std::string& name) {
    pt::ptree content;
    settings_manager::readJson(input, content, name);
    pt::ptree reply;
    reply.put("reply", "OK");
    reply.add_child("result", content);
    std::ostringstream text;
    pt::write_json(text, reply, false);
    return text.str();
}

SimplifiedSettings::SimplifiedSettings(const std::string& path) : LoggedComponent("SimplifiedSettings"), path_(path) {
    subscribeToCommands();
}

SimplifiedSettings::~SimplifiedSettings() { unsubscribe(); }

void SimplifiedSettings::subscribeToCommands() {
    subscribeCommand(COMMAND, [this](const Parameters& request) {
        if (request) {
            answer(*request);
        }
    });
}

void SimplifiedSettings::unsubscribe() { unsubscribeCommands(); }

std::string SimplifiedSettings::getSimplifiedSettingsStr() const {
    std::ifstream input(path_);
    // Tested before parsing so that an unopened path gets its own message; 0 stands for "no line"
    // in the parser error.
    if (!input) {
        throw pt::json_parser_error("cannot open file", path_, 0);
    }
    return simplifiedSettingsReply(input, path_);
}

void SimplifiedSettings::answer(InOutParameters& request) const {
    try {
        requireParams(request, COMMAND, logger);
        logger.debug("replying GetSimplifiedSettings");
        request.reply = getSimplifiedSettingsStr();
        // Set last, so a throw while the reply is built never reaches it.
        request.success = true;
    } catch (const std::exception& error) {
        json::replyParseFailure(COMMAND, error, request, logger);
    }
}

}  // namespace pellin
}  // namespace varnello
