/*
 * Holds the rules in table_, by type and then by source, together with the camera timing and
 * stitching parameters, and tells connected slots of changes. A change such as `addRule` or
 * `populate` holds noticeMutex_ throughout: it alters the data under tableMutex_, copies the
 * result, releases tableMutex_ and calls the signals with the copy. Notices of such changes so go
 * out in the order of the changes, and slots run without the table locked. Where the locks nest,
 * the order is noticeMutex_, tableMutex_, settingsMutex_. Saving builds one tree under tableMutex_
 * and hands it to `writeSettings`.
 */
#include <pellin/rules_events/Rules.h>

#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/property_tree/json_parser.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <pellin/segmentation/ObjectStitching.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {

namespace {

const char* const SECTION = "Rules";

// {"reply":"OK","result":<the compact JSON of the tree>}
std::string okResult(const boost::property_tree::ptree& result) {
    std::ostringstream text;
    boost::property_tree::write_json(text, result, false);
    return "{\"reply\":\"OK\",\"result\":" + text.str() + "}\n";
}

}  // namespace

// With an empty file path, `writeSettings` updates the settings object and writes no file.
Rules::Rules(SettingsManager& settings) : Rules(settings, std::string(), nullptr) {}

Rules::Rules(SettingsManager& settings, const std::string& settingsFilePath,
             std::shared_ptr<data_recorder::RawDataRecorder> recorder)
    : LoggedComponent("Rules"), settings_(settings), settingsFilePath_(settingsFilePath),
      eventRecordingHandler_(std::move(recorder)),
      objectStitching_(std::make_shared<modules::ObjectStitching>(settings)) {
    // Comes last, so that a command finds the members built; the destructor unsubscribes before
    // they go.
    subscribeToCommands();
}

Rules::~Rules() { unsubscribe(); }

void Rules::unsubscribe() { unsubscribeCommands(); }

// Expects the caller to hold tableMutex_; gives null for an unknown type as for an unknown key.
std::shared_ptr<Rule> Rules::findRuleLocked(RuleType type, const RuleKey& key) const {
    const auto rules = table_.find(type);
    if (rules == table_.end()) {
        return nullptr;
    }
    const auto rule = rules->second.find(key);
    return rule == rules->second.end() ? nullptr : rule->second;
}

std::shared_ptr<Rule> Rules::findRule(RuleType type, const RuleKey& key) const {
    Lock lock(tableMutex_);
    // The shared pointer keeps the rule alive once the lock is gone, even if the rule is removed
    // or replaced meanwhile.
    return findRuleLocked(type, key);
}

std::shared_ptr<Rule> Rules::lookUp(RuleType type, const RuleKey& key) const { return findRule(type, key); }

bool Rules::counterLineRuleExists() const {
    Lock lock(tableMutex_);
    for (const auto& [type, rules] : table_) {
        for (const auto& [key, rule] : rules) {
            if (key.second == SourceType::CounterLine && rule->enabled) {
                return true;
            }
        }
    }
    return false;
}

// Expects tableMutex_ held. The checks come before the one write, so a refused rule leaves the
// table as it was. `loadSettings` goes through here too: of two saved rules with the same type and
// source, the first is taken and the second refused.
void Rules::addRuleToIndexes(const std::shared_ptr<Rule>& rule) {
    const std::string typeName = ruleTypeName(rule->type);
    if (rule->type != RuleType::NetworkAction && rule->source_type == SourceType::CounterLine) {
        throw std::runtime_error("Can't add Rule with type=" + typeName +
                                 " when source_type=CounterLine; expecting type=NetworkAction");
    }
    if (rule->type == RuleType::Recording && eventRecordingHandler_.isRecorderLogging()) {
        throw std::runtime_error("Can't add Rule: Rule with type=" + typeName + " when recording is in progress");
    }
    const RuleKey key(rule->source_id, rule->source_type);
    if (findRuleLocked(rule->type, key)) {
        throw std::runtime_error("Can't add Rule: Rule with type=" + typeName + " and source_id=" + rule->source_id +
                                 " existed already");
    }
    if (rule->type == RuleType::Recording && rule->track_type != Classification::none) {
        throw std::runtime_error("Can't add Rule: Rule with type=" + typeName +
                                 " and track type=" + std::to_string(rule->track_type.to_ulong()) + " is not allowed");
    }
    table_[rule->type][key] = rule;
}

void Rules::editRuleInIndexes(const std::shared_ptr<Rule>& rule) {
    const std::string typeName = ruleTypeName(rule->type);
    if (rule->type == RuleType::Recording && eventRecordingHandler_.isRecorderLogging()) {
        throw std::runtime_error("Can't edit Rule: Rule with type=" + typeName + " when recording is in progress");
    }
    // The key comes from the new rule, so an edit replaces the rule with the same type and source
    // and can't move it to another.
    const RuleKey key(rule->source_id, rule->source_type);
    if (!findRuleLocked(rule->type, key)) {
        throw std::runtime_error("Can't edit Rule: Rule with type=" + typeName + " and source_id=" + rule->source_id +
                                 " doesn't exist, unable to edit. To change Source ID and/or Type, use RemoveRule and "
                                 "AddRule");
    }
    if (rule->type == RuleType::Recording && rule->track_type != Classification::none) {
        throw std::runtime_error("Can't edit Rule: Rule with type=" + typeName +
                                 " and track type=" + std::to_string(rule->track_type.to_ulong()) + " is not allowed");
    }
    // Swaps the pointer and leaves the old Rule object alone: tables copied for earlier notices
    // still show the old rule.
    table_[rule->type][key] = rule;
}

void Rules::removeRuleFromIndexes(const Rule& rule) {
    const std::string typeName = ruleTypeName(rule.type);
    if (rule.type == RuleType::Recording && eventRecordingHandler_.isRecorderLogging()) {
        throw std::runtime_error("Can't remove Rule: Rule with type=" + typeName + " when recording is in progress");
    }
    const auto rules = table_.find(rule.type);
    if (rules == table_.end()) {
        throw std::runtime_error("Can't remove Rule: Rule not found by type=" + typeName + " name='" + rule.name + "'");
    }
    // Type and source decide the match; the name serves the messages alone.
    const auto found = rules->second.find(RuleKey(rule.source_id, rule.source_type));
    if (found == rules->second.end()) {
        throw std::runtime_error("Can't remove Rule: Rule not found by source_id=" + rule.source_id + " name='" +
                                 rule.name + "'");
    }
    logger.debug("Removing Rule by source_id=" + rule.source_id + " name='" + rule.name + "'");
    // Leaves the type's inner map in place even when empty, so a later removal for that type fails
    // by source_id and not by type.
    rules->second.erase(found);
}

void Rules::notifyTableChange(const RuleTable& table) { rulesChange_(table); }

void Rules::notifyZone(const Rule& rule) {
    // A counter line's id need not be a UUID, and the generator throws on text that isn't one.
    if (rule.source_type == SourceType::Zone) {
        zoneSignal_(boost::uuids::string_generator()(rule.source_id));
    }
}

void Rules::addRule(const std::shared_ptr<Rule>& rule) {
    // Held until the slots have been called, so that a second change can't give its notice before
    // this one. A refused rule throws out before any notice. The settings aren't written here;
    // `saveSettings` does that.
    Lock notice(noticeMutex_);
    RuleTable table;
    {
        Lock lock(tableMutex_);
        addRuleToIndexes(rule);
        table = table_;
    }
    notifyTableChange(table);
    notifyZone(*rule);
}

void Rules::editRule(const std::shared_ptr<Rule>& rule) {
    Lock notice(noticeMutex_);
    RuleTable table;
    {
        Lock lock(tableMutex_);
        editRuleInIndexes(rule);
        table = table_;
    }
    notifyTableChange(table);
    notifyZone(*rule);
}

void Rules::removeRule(const std::shared_ptr<Rule>& rule) {
    Lock notice(noticeMutex_);
    RuleTable table;
    {
        Lock lock(tableMutex_);
        removeRuleFromIndexes(*rule);
        table = table_;
    }
    // The zone signal stays silent on a removal; slots learn of it from the new table.
    notifyTableChange(table);
}

void Rules::removeRules(const boost::uuids::uuid& zone) {
    removeRules(boost::uuids::to_string(zone), SourceType::Zone);
}

void Rules::removeRules(const std::string& sourceId, SourceType sourceType) {
    Lock notice(noticeMutex_);
    RuleTable table;
    boost::property_tree::ptree section;
    bool removed = false;
    // Kept instead of thrown at once, so that rules removed before the failure are still
    // announced. If one rule goes and the next is a Recording rule refused during a recording, the
    // slots get the table without the first, nothing is saved, and the caller gets the exception.
    std::exception_ptr failure;
    {
        Lock lock(tableMutex_);
        try {
            for (const RuleType type : ALL_RULE_TYPES) {
                if (const std::shared_ptr<Rule> rule = findRuleLocked(type, RuleKey(sourceId, sourceType))) {
                    removeRuleFromIndexes(*rule);
                    removed = true;
                }
            }
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        table = table_;
        // Built under the same lock as the removal, so the tree matches the table copy; the
        // writing waits until the lock is released.
        if (removed && !failure) {
            section = settingsTreeLocked();
        }
    }
    finishChange(table, removed && !failure ? &section : nullptr, failure);
}

void Rules::finishChange(const RuleTable& table, const boost::property_tree::ptree* section,
                         const std::exception_ptr& failure) {
    // A failed save is logged in `writeSettings`, so the notice still goes out. It goes out even
    // if no rule was found to remove, and the kept failure is rethrown last.
    if (section != nullptr) {
        writeSettings(*section);
    }
    notifyTableChange(table);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Rules::clearIndexes() {
    Lock lock(tableMutex_);
    table_.clear();
}

bool Rules::getRecordEnabled() const { return eventRecordingHandler_.getRecordEnabled(); }

void Rules::setRecordEnabled(bool enabled) { eventRecordingHandler_.setRecordEnabled(enabled); }

void Rules::waitForRecordingRequests() { eventRecordingHandler_.waitForPending(); }

// Notices go out under noticeMutex_ but without tableMutex_, so a slot may call readers such as
// `findRule`; `addRule` and the like would take noticeMutex_ again.
ytl::Connection Rules::connectRulesChange(const std::function<void(RuleTable)>& slot) {
    Lock lock(tableMutex_);
    return rulesChange_.connect(slot);
}

ytl::Connection Rules::connectZone(const std::function<void(boost::uuids::uuid)>& slot) {
    Lock lock(tableMutex_);
    return zoneSignal_.connect(slot);
}

ytl::Connection Rules::connectCameraViolation(const std::function<void(EventZoneViolation, CameraFollow)>& slot) {
    Lock lock(tableMutex_);
    return cameraViolation_.connect(slot);
}

ytl::Connection Rules::connectCameraTimingChange(const std::function<void(CameraTiming)>& slot) {
    Lock lock(tableMutex_);
    return cameraTimingChange_.connect(slot);
}

ytl::Connection
Rules::connectObjectStitchingGlobalParamChange(const std::function<void(ObjectStitchingGlobalParam)>& slot) {
    Lock lock(tableMutex_);
    return stitchingParamChange_.connect(slot);
}

std::string Rules::getRulesStr() const {
    boost::property_tree::ptree result;
    {
        Lock lock(tableMutex_);
        for (const auto& [type, rules] : table_) {
            for (const auto& [key, rule] : rules) {
                boost::property_tree::ptree node;
                rule->serialize(node, true);
                // An empty key makes the entry an array element in the JSON.
                result.push_back({"", node});
            }
        }
    }
    // Without rules the writer would give "result" as an empty string, not an empty array.
    if (result.empty()) {
        return "{\"reply\":\"OK\",\"result\":[]}\n";
    }
    boost::property_tree::ptree reply;
    reply.put("reply", "OK");
    reply.push_back({"result", result});
    std::ostringstream text;
    boost::property_tree::write_json(text, reply, false);
    return text.str();
}

boost::property_tree::ptree Rules::settingsTreeLocked() const {
    boost::property_tree::ptree section;
    cameraTiming_.serialize(section);
    stitchingParam_.serialize(section);
    eventRecordingHandler_.saveSettings(section);
    for (const auto& [type, rules] : table_) {
        for (const auto& [key, rule] : rules) {
            boost::property_tree::ptree node;
            rule->serialize(node, false);
            section.push_back({"Rule", node});
        }
    }
    // Placed after the rules of the table: when a saved rule was refused as a duplicate, the
    // accepted one still comes first and wins again at the next load.
    for (const boost::property_tree::ptree& node : unreadRules_) {
        section.push_back({"Rule", node});
    }
    return section;
}

void Rules::writeSettings(const boost::property_tree::ptree& section) {
    try {
        Lock lock(settingsMutex_);
        // The settings object is updated before the file is written, so a failed file write leaves
        // the new section in memory.
        settings_.putChild(SECTION, section);
        if (!settingsFilePath_.empty() && !settings_.saveXML(settingsFilePath_)) {
            throw std::runtime_error("Saving settings file failed");
        }
    } catch (const std::exception& e) {
        logger.error(std::string("Rules::save() ") + e.what());
    }
}

boost::optional<boost::property_tree::ptree> Rules::settingsSection(const std::string& name) {
    Lock lock(settingsMutex_);
    if (const auto found = settings_.getChildOptional(name)) {
        // A copy, since a reference into settings_ would outlast the lock that guards it.
        return *found;
    }
    return boost::none;
}

void Rules::saveSettings() {
    boost::property_tree::ptree section;
    {
        Lock lock(tableMutex_);
        section = settingsTreeLocked();
    }
    writeSettings(section);
}

void Rules::loadSettings() {
    Lock notice(noticeMutex_);
    RuleTable table;
    bool loaded = false;
    bool timingChanged = false;
    CameraTiming timing;
    {
        Lock lock(tableMutex_);
        try {
            const boost::optional<boost::property_tree::ptree> section = settingsSection(SECTION);
            // Without a section the current rules stay and no slot is called; with one, the table
            // is replaced, not merged.
            if (!section) {
                return;
            }
            table_.clear();
            unreadRules_.clear();
            eventRecordingHandler_.loadSettings(*section);
            for (const auto& [name, node] : *section) {
                if (name != "Rule") {
                    continue;
                }
                try {
                    auto rule = std::make_shared<Rule>();
                    rule->deserialize(node);
                    addRuleToIndexes(rule);
                } catch (const std::exception& e) {
                    // Skipped, and kept as it was for the next save.
                    logger.error(std::string("Unable to load settings: ") + e.what());
                    unreadRules_.push_back(node);
                }
            }
            // Set before the timing is read: if that throws, the slots still get the rules, and
            // timingChanged stays false.
            loaded = true;
            table = table_;
            timingChanged = cameraTiming_.deserialize(*section);
            timing = cameraTiming_;
            // `deserialize` throws on a missing key, so a section without all four keeps the
            // current values.
            if (ObjectStitchingGlobalParam::present(*section)) {
                stitchingParam_.deserialize(*section);
            }
        } catch (const std::exception& e) {
            logger.error(std::string("Unable to load settings: ") + e.what());
        }
    }
    if (loaded) {
        notifyTableChange(table);
    }
    if (timingChanged) {
        cameraTimingChange_(timing);
    }
}

template <class Value, class Notice>
void Rules::populate(Value& value, Notice& notice, const boost::property_tree::ptree& parameters) {
    Lock noticeLock(noticeMutex_);
    bool changed = false;
    Value copy;
    {
        Lock lock(tableMutex_);
        // False means nothing changed: sending the same stitching parameters twice gives one
        // notice. A throw passes to the caller and gives none. The settings aren't written here.
        changed = value.deserialize(parameters);
        copy = value;
    }
    if (changed) {
        notice(copy);
    }
}

void Rules::populateCameraTiming(const boost::property_tree::ptree& parameters) {
    populate(cameraTiming_, cameraTimingChange_, parameters);
}

CameraTiming Rules::getCameraTiming() const {
    Lock lock(tableMutex_);
    return cameraTiming_;
}

std::string Rules::getCameraTimingStr() const {
    boost::property_tree::ptree tree;
    // Works on a copy, so the tree and the reply are built without tableMutex_.
    getCameraTiming().serialize(tree);
    return okResult(tree);
}

void Rules::populateObjectStitchingGlobalParam(const boost::property_tree::ptree& parameters) {
    populate(stitchingParam_, stitchingParamChange_, parameters);
}

ObjectStitchingGlobalParam Rules::getObjectStitchingGlobalParam() const {
    Lock lock(tableMutex_);
    return stitchingParam_;
}

std::string Rules::getObjectStitchingGlobalParamStr() const {
    boost::property_tree::ptree tree;
    getObjectStitchingGlobalParam().serialize(tree);
    return okResult(tree);
}

}  // namespace pellin
}  // namespace varnello
