// The legacy "EventZoneViolationHandlers" section becomes Recording rules: one per zone that has
// both a start and a stop handler.

#include <pellin/rules_events/Rules.h>

#include <set>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {

namespace {

const char* const LEGACY_SECTION = "EventZoneViolationHandlers";
const char* const START_RECORD = "start_record";
const char* const STOP_RECORD = "stop_record";

// Zone id -> the recording actions of its handlers with a known trigger state, in file order of ids.
std::map<std::string, std::set<std::string>> recordingActions(const boost::property_tree::ptree& section) {
    std::map<std::string, std::set<std::string>> actions;
    for (const auto& [name, handler] : section) {
        if (name != "Handler") {
            continue;
        }
        const std::string id = handler.get<std::string>("id");
        const std::string state = handler.get<std::string>("state");
        if (EventZoneViolation::getTriggerStateFromString(state) == EventZoneViolation::Invalid) {
            continue;
        }
        const std::string action = handler.get<std::string>("action");
        if (action == START_RECORD || action == STOP_RECORD) {
            actions[id].insert(action);
        }
    }
    return actions;
}

}  // namespace

// Returns how many zones are migrated: rules inserted, and zones that had their Recording rule
// already (from an earlier run that stopped before the section went).
std::size_t Rules::migrateHandlersLocked(const boost::property_tree::ptree& section) {
    eventRecordingHandler_.loadSettings(section);
    std::size_t migrated = 0;
    int number = 0;
    for (const auto& [id, actions] : recordingActions(section)) {
        if (actions.count(START_RECORD) == 0 || actions.count(STOP_RECORD) == 0) {
            continue;
        }
        auto rule = std::make_shared<Rule>();
        rule->type = RuleType::Recording;
        rule->order = -1;
        rule->name = "Rule_Recording_" + std::to_string(number);
        rule->source_type = SourceType::Zone;
        rule->source_id = checkedZoneId(id);
        rule->track_type = Classification::none;
        rule->track_start = TrackStart::None;
        rule->track_stop = TrackStop::None;
        rule->enabled = true;
        if (findRuleLocked(RuleType::Recording, RuleKey(rule->source_id, SourceType::Zone)) &&
            !eventRecordingHandler_.isRecorderLogging()) {
            ++migrated;
            continue;
        }
        addRuleToIndexes(rule);
        ++number;
        ++migrated;
    }
    return migrated;
}

void Rules::loadSettingsfromEventHandler() {
    Lock notice(noticeMutex_);
    RuleTable table;
    boost::property_tree::ptree rulesSection;
    bool save = false;
    {
        Lock lock(tableMutex_);
        try {
            const boost::optional<boost::property_tree::ptree> section = settingsSection(LEGACY_SECTION);
            if (!section) {
                return;
            }
            if (migrateHandlersLocked(*section) > 0) {
                {
                    Lock settingsLock(settingsMutex_);
                    settings_.deletePath(LEGACY_SECTION);
                }
                rulesSection = settingsTreeLocked();
                save = true;
            }
        } catch (const std::exception& e) {
            logger.error(std::string("Unable to load settings: ") + e.what());
        }
        table = table_;
    }
    if (save) {
        writeSettings(rulesSection);
    }
    notifyTableChange(table);
}

}  // namespace pellin
}  // namespace varnello
