// The six COUNTERLINE commands with any parameters, sent as a client's JSON command through the
// sender and the message board to a fresh counter-line manager (no settings file). The first byte
// picks the command, the rest is the parameters text. Whatever the parameters, a command that
// reaches the manager is answered with a JSON object whose "reply" is "OK" or "FAIL", and the
// lines the manager then lists are JSON too.

#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <message_board/CommandSender.h>
#include <message_board/MessageBoard.h>
#include <pellin/rules_events/CounterLineManager.h>
#include <settings_manager/SettingsManager.h>

namespace {

const char* const COMMANDS[] = {"AddCounterLine",  "EditCounterLine",        "RemoveCounterLine",
                                "GetCounterLines", "SetCounterLinesEnabled", "GetCounterLinesEnabled"};

bool replyIsOkOrFail(const std::string& reply) {
    std::istringstream text(reply);
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_json(text, tree);
    } catch (const boost::property_tree::json_parser_error&) {
        return false;
    }
    const std::string value = tree.get<std::string>("reply", "");
    return value == "OK" || value == "FAIL";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    if (size == 0) {
        return 0;
    }
    const std::string command = COMMANDS[data[0] % 6];
    const std::string params = fuzz::text(data + 1, size - 1);
    varnello::SettingsManager settings;
    varnello::pellin::modules::CounterLineManager manager(settings, "");
    const varnello::json::CommandSender sender(varnello::messaging::MessageBoard::instance());
    const std::string envelope =
        R"({"group":"COUNTERLINE","command":{"id":")" + command + R"(","params":)" + params + "}}";
    const varnello::json::CommandOutcome outcome =
        sender.send(envelope, [](const std::string&, const std::string&) { return true; });
    if (!outcome.reply.empty()) {
        fuzz::check(replyIsOkOrFail(outcome.reply), "the reply is a JSON object with OK or FAIL", outcome.reply);
    }
    fuzz::check(replyIsOkOrFail(manager.getCounterLinesStr()), "the listed lines are JSON",
                manager.getCounterLinesStr());
    return 0;
}
