// The migration of any legacy "EventZoneViolationHandlers" section (given as JSON): whatever it
// holds, every rule it leaves is a Recording rule of a zone id in lower-case UUID form, and the
// section is gone only when a rule was migrated.

#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <pellin/rules_events/Rules.h>
#include <settings_manager/SettingsManager.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    boost::property_tree::ptree section;
    std::istringstream text(fuzz::text(data, size));
    try {
        boost::property_tree::read_json(text, section);
    } catch (const boost::property_tree::json_parser_error&) {
        return 0;
    }
    varnello::SettingsManager settings;
    settings.putChild("EventZoneViolationHandlers", section);
    varnello::pellin::Rules rules(settings);
    rules.loadSettingsfromEventHandler();
    const auto saved = settings.getChildOptional("Rules");
    std::size_t count = 0;
    if (saved) {
        for (const auto& [name, node] : *saved) {
            if (name != "Rule") {
                continue;
            }
            ++count;
            const std::string id = node.get<std::string>("source_id", "");
            fuzz::check(node.get<std::string>("type", "") == "Recording", "migrated rules record", id);
            fuzz::check(id.size() == 36 && varnello::pellin::checkedZoneId(id) == id, "zone ids in lower-case form",
                        id);
        }
    }
    fuzz::check(settings.exists("EventZoneViolationHandlers") == (count == 0), "the section goes with its rules",
                std::to_string(count));
    return 0;
}
