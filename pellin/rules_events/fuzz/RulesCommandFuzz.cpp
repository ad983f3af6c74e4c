// RULES commands from outside (the JSON command call) with any parameters: the first byte picks
// one of the eight commands, the rest is the parameters text (no parameters when it is not JSON).
// Every command must be answered with JSON: an OK reply when it succeeded, else the FAIL reply.

#include <memory>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <message_board/CommandSender.h>
#include <message_board/MessageBoard.h>
#include <pellin/rules_events/Rules.h>
#include <settings_manager/SettingsManager.h>

namespace {

const char* const COMMANDS[] = {"AddRule",
                                "RemoveRule",
                                "EditRule",
                                "GetRules",
                                "EditCameraTiming",
                                "GetCameraTiming",
                                "EditObjectStitchingParam",
                                "GetObjectStitchingParam"};

struct Target {
    varnello::SettingsManager settings;
    std::unique_ptr<varnello::pellin::Rules> rules = std::make_unique<varnello::pellin::Rules>(settings);
    varnello::json::CommandSender sender{varnello::messaging::MessageBoard::instance()};
    int inputs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    static Target target;
    if (size == 0) {
        return 0;
    }
    // A fresh table now and then keeps the state small.
    if (++target.inputs % 256 == 0) {
        target.rules.reset();
        target.rules = std::make_unique<varnello::pellin::Rules>(target.settings);
    }
    varnello::json::CommandRequest request;
    request.group = "RULES";
    request.id = COMMANDS[data[0] % 8];
    std::istringstream text(fuzz::text(data + 1, size - 1));
    try {
        boost::property_tree::ptree params;
        boost::property_tree::read_json(text, params);
        request.params = params;
    } catch (const boost::property_tree::json_parser_error&) {
    }
    auto parameters = std::make_shared<varnello::json::CommandInterface::InOutParameters>();
    parameters->params = request.params;
    parameters->success = true;
    fuzz::check(target.sender.deliver(request, parameters), "the RULES server takes every command", request.id);
    boost::property_tree::ptree reply;
    try {
        std::istringstream replyText(parameters->reply);
        boost::property_tree::read_json(replyText, reply);
    } catch (const std::exception&) {
        fuzz::check(false, "every reply is JSON", parameters->reply);
    }
    const std::string verdict = reply.get<std::string>("reply", "");
    fuzz::check(verdict == (parameters->success ? "OK" : "FAIL"), "the reply says what the flag says",
                parameters->reply);
    fuzz::check(request.params || !parameters->success, "a command without parameters fails", request.id);
    return 0;
}
