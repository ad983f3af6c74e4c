// The RULES commands: one handler per command on the message board under "JSON:RULES", each run
// through the shared command frame. A changing command saves after its change succeeded.

#include <pellin/rules_events/Rules.h>

#include <message_board/JsonText.h>

namespace varnello {
namespace pellin {

namespace {

using boost::property_tree::ptree;

// Parses the whole rule before the caller hands it to addRule or editRule, so an exception from
// deserialize leaves the table untouched.
std::shared_ptr<Rule> ruleFrom(const ptree& parameters) {
    auto rule = std::make_shared<Rule>();
    rule->deserialize(parameters);
    return rule;
}

// RemoveRule reads only what names the rule; "name" is required but only serves the messages.
std::shared_ptr<Rule> ruleKeyFrom(const ptree& parameters) {
    auto rule = std::make_shared<Rule>();
    rule->type = readRuleType(parameters);
    rule->name = parameters.get<std::string>("name");
    // The source is read as a pair and split over both fields, which together form the lookup key
    // within a type.
    std::tie(rule->source_id, rule->source_type) = readRuleSource(parameters);
    return rule;
}

const std::string OK_REPLY = "{\"reply\": \"OK\"}";

}  // namespace

// The shared frame: it checks the parameters, runs the body and stores its text as the reply. Any
// std::exception from the check, the change or the save becomes a failure reply here instead of
// reaching the message board. Null parameters leave nowhere to put a reply, so the call returns at
// once.
void Rules::runCommand(const std::string& command, const Parameters& parameters,
                       const std::function<std::string(const ptree&)>& body) {
    if (!parameters) {
        return;
    }
    try {
        const ptree& params = requireParams(*parameters, command, logger);
        logger.debug("replying " + command);
        parameters->reply = body(params);
        // Set after the body has returned, so a throwing body never gets marked as successful.
        parameters->success = true;
    } catch (const std::exception& e) {
        json::replyParseFailure(command, e, *parameters, logger);
    }
}

// Lists each command with its body and subscribes them all through runCommand. In the changing
// commands saveSettings follows the change, so a change that throws is not saved.
void Rules::subscribeToCommands() {
    const std::pair<const char*, std::function<std::string(const ptree&)>> commands[] = {
        {"AddRule",
         [this](const ptree& p) {
             addRule(ruleFrom(p));
             saveSettings();
             return OK_REPLY;
         }},
        {"RemoveRule",
         [this](const ptree& p) {
             removeRule(ruleKeyFrom(p));
             saveSettings();
             return OK_REPLY;
         }},
        {"EditRule",
         [this](const ptree& p) {
             editRule(ruleFrom(p));
             saveSettings();
             return OK_REPLY;
         }},
        {"GetRules", [this](const ptree&) { return getRulesStr(); }},
        {"EditCameraTiming",
         [this](const ptree& p) {
             populateCameraTiming(p);
             saveSettings();
             return OK_REPLY;
         }},
        {"GetCameraTiming", [this](const ptree&) { return getCameraTimingStr(); }},
        {"EditObjectStitchingParam",
         [this](const ptree& p) {
             populateObjectStitchingGlobalParam(p);
             saveSettings();
             return OK_REPLY;
         }},
        {"GetObjectStitchingParam", [this](const ptree&) { return getObjectStitchingGlobalParamStr(); }},
    };
    for (const auto& [command, body] : commands) {
        const std::string name = command;
        // The array is local to this function, so the handler takes copies of the name and the
        // body. The body = body form is needed because C++17 does not let a lambda capture a
        // structured binding directly.
        subscribeCommand(
            name, [this, name, body = body](const Parameters& parameters) { runCommand(name, parameters, body); });
    }
}

}  // namespace pellin
}  // namespace varnello
