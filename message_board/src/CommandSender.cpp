/*
 * Turns a JSON text into a command on the message board and the handler's answer into a status.
 * send() parses the text, checks the permission, runs the optional preparation and then delivers.
 * Sender and handler share one parameters object, through which success and reply come back.
 */
#include <message_board/CommandSender.h>

#include <exception>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include <message_board/JsonText.h>
#include <settings_manager/DocumentReader.h>
#include <message_board/MessageBoard.h>

namespace varnello {
namespace json {

namespace {

const char* const PASSED_TEXT = "JSON received and call passed";

// A missing "group", "command" or "id" makes the property tree throw, which send() reports as
// STATUS_ABORTED; only "params" may be absent.
CommandRequest parseRequest(const boost::property_tree::ptree& tree) {
    CommandRequest request;
    request.group = tree.get<std::string>("group");
    const boost::property_tree::ptree& command = tree.get_child("command");
    request.id = command.get<std::string>("id");
    if (const auto params = command.get_child_optional("params")) {
        request.params = *params;
    }
    return request;
}

}  // namespace

CommandSender::CommandSender(messaging::MessageBoard& board) : board_(board) {}

bool CommandSender::deliver(const CommandRequest& request, const CommandInterface::Parameters& parameters) const {
    if (board_.dispatch<CommandInterface::Parameters>("JSON:" + request.group, request.id, parameters)) {
        return true;
    }
    // Written into the shared parameters, so send() sees the failure there and can ignore the
    // return value.
    parameters->success = false;
    parameters->reply =
        failReply("No command server answers command \"" + request.id + "\" of group \"" + request.group + "\"");
    return false;
}

CommandOutcome CommandSender::send(const std::string& text, const PermissionCheck& permitted,
                                   const Preparation& prepare) const {
    boost::property_tree::ptree tree;
    try {
        std::istringstream input(text);
        settings_manager::readJson(input, tree);
    } catch (const boost::property_tree::json_parser::json_parser_error& error) {
        return {STATUS_INVALID_ARGUMENT, "Parsing JSON message failed: '" + error.message() + "' in: " + text, ""};
    }

    try {
        const CommandRequest request = parseRequest(tree);
        // Without a permission check every command is refused.
        if (!permitted || !permitted(request.group, request.id)) {
            return {STATUS_PERMISSION_DENIED,
                    "Client doesn't have enough permission for command \"" + request.id + "\" of group \"" +
                        request.group + "\"",
                    ""};
        }
        // Runs only for a permitted command, and an exception from it keeps the command from being
        // delivered.
        if (prepare) {
            prepare(request);
        }
        auto parameters = std::make_shared<CommandInterface::InOutParameters>();
        parameters->params = request.params;
        // Success is assumed beforehand: a handler that leaves the flag alone has succeeded, while
        // deliver() clears it when nobody received the command.
        parameters->success = true;
        deliver(request, parameters);
        if (parameters->success) {
            return {STATUS_OK, PASSED_TEXT, parameters->reply};
        }
        return {STATUS_INVALID_ARGUMENT, parameters->reply, parameters->reply};
    } catch (const std::exception& error) {
        return {STATUS_ABORTED, error.what(), ""};
    } catch (...) {
        // Whatever a handler throws must not escape into the caller's (gRPC) thread.
        return {STATUS_ABORTED, "The command failed with an unknown error", ""};
    }
}

}  // namespace json
}  // namespace varnello
