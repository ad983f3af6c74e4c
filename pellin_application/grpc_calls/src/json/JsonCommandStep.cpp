/*
 * Takes a command from JSON text to a status in two phases. prepareJsonCommand parses and checks
 * the text and returns a variant: a finished result when the command ends there, otherwise the
 * prepared command. deliverJsonCommand passes that command's shared parameters object to the
 * command server and afterwards reads success, reply and parameters back from the same object.
 * Exceptions derived from std::exception become a status in both phases, so callers look at the
 * code and need no handler for them.
 */
#include "json/JsonCommandStep.h"

#include <exception>
#include <memory>
#include <sstream>
#include <utility>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <settings_manager/DocumentReader.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace json {

namespace pt = boost::property_tree;
using varnello::json::CommandInterface;
using varnello::json::CommandRequest;

namespace {

// These values go to `permits` unchanged, and JsonCommandCall casts them to APIPermission, so they
// have to agree with that enumeration.
constexpr int CONFIGURE_ONLY = 0;
constexpr int ANY_CLIENT = 1;
// The numbers are those of the gRPC status codes with the same names, kept as plain integers
// because JsonCommandResult carries an int.
constexpr int STATUS_INVALID_ARGUMENT = 3;
constexpr int STATUS_ABORTED = 10;
constexpr int STATUS_UNIMPLEMENTED = 12;
constexpr int STATUS_UNAUTHENTICATED = 16;

// Group and name must both match. GetCounterLines and SetCounterLinesEnabled are not in the list,
// so they cause no push.
bool isCounterLineChange(const std::string& group, const std::string& id) {
    return group == "COUNTERLINE" && (id == "AddCounterLine" || id == "EditCounterLine" || id == "RemoveCounterLine");
}

// The id is inserted without JSON escaping, which works because isCounterLineChange admits just
// three fixed names. Missing parameters are written as an empty object, so the text stays valid
// JSON. The property tree writer puts out plain values as strings: a 5 arrives as "5".
std::string counterLinePush(const std::string& id, const boost::optional<pt::ptree>& params) {
    std::ostringstream json;
    pt::write_json(json, params ? *params : pt::ptree(), true);
    return R"({"group" : "COUNTERLINE","command" :  {"id": "State","mode": ")" + id + R"(","params":)" + json.str() +
           "}}";
}

// Sends one text to both the log and the client. The parse failure does not use it because there
// the client's text includes the input and the log's does not.
JsonCommandResult failed(int code, const std::string& text, const Logger& logger) {
    logger.errorStream() << text;
    return {code, text, "", ""};
}

}  // namespace

// The table is built on first use and not changed afterwards, so calls on several threads can read
// it without a lock. Names match exactly, including case. The group is not part of the key:
// "AddCamera" under group "RULES" passes this table, and it is left to `deliver` whether a server
// takes it.
const std::unordered_map<std::string, int>& jsonCommandTable() {
    static const std::unordered_map<std::string, int> table{
        {"AddCamera", CONFIGURE_ONLY},
        {"EditCamera", CONFIGURE_ONLY},
        {"RemoveCamera", CONFIGURE_ONLY},
        {"GetCameras", ANY_CLIENT},
        {"GetCameraModels", ANY_CLIENT},
        {"AddCameraCalibration", CONFIGURE_ONLY},
        {"AbsoluteMoveCamera", CONFIGURE_ONLY},
        {"RelativeMoveCamera", CONFIGURE_ONLY},
        {"GeoMoveCamera", CONFIGURE_ONLY},
        {"GetAbsoluteCameraPos", ANY_CLIENT},
        {"SetCameraFollowObject", CONFIGURE_ONLY},
        {"StopFollowingAll", CONFIGURE_ONLY},
        {"GetCameraFollowObject", ANY_CLIENT},
        {"PointCamera", CONFIGURE_ONLY},
        {"GetPTZControlEnabled", ANY_CLIENT},
        {"SetPTZControlEnabled", CONFIGURE_ONLY},
        {"AddRule", CONFIGURE_ONLY},
        {"RemoveRule", CONFIGURE_ONLY},
        {"EditRule", CONFIGURE_ONLY},
        {"GetRules", ANY_CLIENT},
        {"AddCounterLine", CONFIGURE_ONLY},
        {"RemoveCounterLine", CONFIGURE_ONLY},
        {"EditCounterLine", CONFIGURE_ONLY},
        {"GetCounterLines", ANY_CLIENT},
        {"SetCounterLinesEnabled", CONFIGURE_ONLY},
        {"GetCounterLinesEnabled", ANY_CLIENT},
        {"SetHomePos", CONFIGURE_ONLY},
        {"GotoHomePos", CONFIGURE_ONLY},
        {"GetSimplifiedSettings", ANY_CLIENT},
        {"EditCameraTiming", CONFIGURE_ONLY},
        {"GetCameraTiming", ANY_CLIENT},
        {"EditObjectStitchingParam", CONFIGURE_ONLY},
        {"GetObjectStitchingParam", ANY_CLIENT},
        {"SetSensorCredentials", CONFIGURE_ONLY},
        {"GetSensorsSecured", ANY_CLIENT},
        {"RemoveSensorCredentials", CONFIGURE_ONLY},
    };
    return table;
}

std::variant<JsonCommandResult, PreparedJsonCommand> prepareJsonCommand(const std::string& text,
                                                                        const std::string& clientUuid,
                                                                        const JsonCommandServices& services,
                                                                        const Logger& logger) {
    pt::ptree envelope;
    try {
        std::istringstream input(text);
        settings_manager::readJson(input, envelope);
    } catch (const pt::json_parser_error& e) {
        // The text is the caller's own and goes back to it; the log keeps only the reason.
        logger.errorStream() << "Parsing JSON message failed: '" << e.message() << "'";
        return JsonCommandResult{STATUS_INVALID_ARGUMENT,
                                 "Parsing JSON message failed: '" + e.message() + "' in: " + text, "", ""};
    }
    // The getters without a default throw when a member is missing, and that ends in the handler
    // below. So {"group": "RULES"} parses but has no "command" and gives 10, while text that is
    // not JSON has already given 3 above.
    try {
        PreparedJsonCommand prepared;
        CommandRequest& request = prepared.request;
        request.group = envelope.get<std::string>("group");
        const pt::ptree& command = envelope.get_child("command");
        request.id = command.get<std::string>("id");
        const auto entry = jsonCommandTable().find(request.id);
        // An unknown command and a refused one get the same answer, 16. The end test must stay
        // first, since `entry` may be dereferenced only when the name was found.
        if (entry == jsonCommandTable().end() || !services.permits(entry->second)) {
            return failed(STATUS_UNAUTHENTICATED,
                          "Client " + clientUuid + " doesn't have enough permission for JsonCommandCall", logger);
        }
        // Asked after the permission, so a client without the right gets 16 whether or not a
        // camera processor exists; a throw from here becomes 10.
        if (request.group == "PTZ") {
            services.checkPtz();
        }
        if (const auto params = command.get_child_optional("params")) {
            request.params = *params;
        }
        prepared.parameters = std::make_shared<CommandInterface::InOutParameters>();
        prepared.parameters->params = request.params;
        // Success is the starting value: a command server that leaves the flag alone counts as
        // having succeeded, and one that fails has to clear it.
        prepared.parameters->success = true;
        return prepared;
    } catch (const std::exception& e) {
        return failed(STATUS_ABORTED, e.what(), logger);
    }
}

JsonCommandResult deliverJsonCommand(const PreparedJsonCommand& command, const JsonCommandServices& services,
                                     const Logger& logger) {
    const CommandRequest& request = command.request;
    const auto& parameters = command.parameters;
    try {
        logger.debugStream() << "Received JSON command " << request.group << ":" << request.id;
        if (!services.deliver(request, parameters)) {
            return {STATUS_UNIMPLEMENTED, "No command server for " + request.group + ":" + request.id, "", ""};
        }
        // On failure the server's reply travels as the status text and the reply field stays
        // empty.
        if (!parameters->success) {
            return {STATUS_INVALID_ARGUMENT, parameters->reply, "", ""};
        }
        JsonCommandResult result{0, "JSON received and call passed", parameters->reply, ""};
        if (isCounterLineChange(request.group, request.id)) {
            // The push is made from the parameters as they stand after delivery, not from the
            // request, so whatever the command server changed in them reaches the subscribers.
            result.push = counterLinePush(request.id, parameters->params);
        }
        return result;
    } catch (const std::exception& e) {
        return failed(STATUS_ABORTED, e.what(), logger);
    } catch (...) {
        // The command runs on its group's worker, whose caller waits for this result.
        return failed(STATUS_ABORTED, "The command failed with an unknown error", logger);
    }
}

JsonCommandResult runJsonCommand(const std::string& text, const std::string& clientUuid,
                                 const JsonCommandServices& services, const Logger& logger) {
    auto prepared = prepareJsonCommand(text, clientUuid, services, logger);
    if (auto* ended = std::get_if<JsonCommandResult>(&prepared)) {
        return std::move(*ended);
    }
    // The variant has two alternatives and the result was handled above, so this get cannot throw.
    return deliverJsonCommand(std::get<PreparedJsonCommand>(prepared), services, logger);
}

}  // namespace json
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
