// The reacting side of the rules: violations, crossings, counter-line renames and removals, and
// the stitching parameters. Every lookup takes the table lock for the lookup only; the actions run
// on the shared rule afterwards, never under the table lock.

#include <pellin/rules_events/Rules.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <boost/uuid/uuid_io.hpp>

#include <logging_manager/LoggingManager.h>
#include <pellin/segmentation/ObjectStitching.h>

namespace varnello {
namespace pellin {

namespace {

using Trigger = EventZoneViolation::EventZoneTriggerState;

// These keys pick a child of a rule's Polymorphic map. Entering, appearing and forward crossings
// use the first, and leaving, disappearing and backward crossings use the second.
const char* const ENTRY_URLS = "entry_urls";
const char* const EXIT_URLS = "exit_urls";
constexpr int REQUEST_TIMEOUT_MS = 2000;

// Builds one debug line. The std::left setting stays in force for the stream, so both padded
// columns are left-aligned, while setw has to be repeated because it applies to the next field
// only. A field longer than its width is not cut.
std::string violationLine(const EventZoneViolation& violation) {
    std::ostringstream line;
    line << "EventZone [" << boost::uuids::to_string(violation.getViolatedZoneId()) << "] Violation " << std::left
         << std::setw(16) << EventZoneViolation::triggerStateEnumToString(violation.getZoneTriggerState())
         << std::setw(18) << (" trackID[" + std::to_string(violation.getViolatingTrackId().value()) + "]")
         << violation.classification().name();
    return line.str();
}

}  // namespace

// Decides whether a rule reacts at all: it must be enabled and inside its time constraint, then
// match the object's class. A track_type of none accepts every class, and a Stitching rule skips
// the class test whatever its track_type says.
bool Rules::gatePasses(const Rule& rule, const Classification& classification) {
    if (!rule.enabled || !rule.timeConstraint.triggered()) {
        return false;
    }
    return rule.type == RuleType::Stitching || rule.track_type == Classification::none ||
           rule.track_type.is(classification);
}

// Pairs recording starts with stops by counting, per zone, the starts that the handler accepted.
// Two accepted Occupied events bring a zone to 2, so the next two Unoccupied events each pass on a
// stop and a third returns early. Other trigger states do nothing.
void Rules::applyRecording(const EventZoneViolation& violation, const RuleKey& key) {
    const std::string& zoneKey = key.first;
    const Trigger state = violation.getZoneTriggerState();
    if (state == Trigger::Occupied) {
        const std::shared_ptr<Rule> rule = lookUp(RuleType::Recording, key);
        // The order of the tests matters: slot() has an effect, so it must come last and run only
        // for a rule that exists and passes the gate. Its result decides whether the start is
        // counted.
        if (rule && gatePasses(*rule, violation.classification()) &&
            eventRecordingHandler_.slot(modules::EventRecordingHandler::start)) {
            Lock lock(recordingZonesMutex_);
            ++recordingZones_[zoneKey];
        }
    } else if (state == Trigger::Unoccupied) {
        // Only a start passed on is released, and always: the rule's window may have closed, the
        // rule or recording may be disabled by now. A stop without its start would release
        // another zone's recording.
        {
            Lock lock(recordingZonesMutex_);
            const auto started = recordingZones_.find(zoneKey);
            if (started == recordingZones_.end()) {
                return;
            }
            // An entry is dropped at zero, so a zone found in the map always has at least one
            // start open and the decrement cannot go below zero.
            if (--started->second == 0) {
                recordingZones_.erase(started);
            }
        }
        // Reached once per counted start, not just for the last one, and after the count's lock
        // has been released.
        eventRecordingHandler_.slot(modules::EventRecordingHandler::stop, true);
    }
}

void Rules::slotEventZoneViolations(const EventZoneViolation& violation) {
    if (logger.isEnabled(LogLevel::debug)) {
        logger.debug(violationLine(violation));
    }
    // The key is made once: the lookups of the four types share it.
    const RuleKey key(boost::uuids::to_string(violation.getViolatedZoneId()), SourceType::Zone);
    const Trigger state = violation.getZoneTriggerState();
    // Recording runs without a gate check here because applyRecording gates the start itself and
    // must see every Unoccupied event, even when the rule no longer passes.
    applyRecording(violation, key);
    if (const std::shared_ptr<Rule> rule = lookUp(RuleType::PtzCamera, key)) {
        if (gatePasses(*rule, violation.classification())) {
            // Tested before the Enter case, so a rule with both TriggerByNew and Enter takes the
            // camera over on entry instead of sending a plain start.
            if (state == Trigger::Entered && rule->track_stop == TrackStop::TriggerByNew) {
                cameraViolation_(violation, CameraFollow::TakeOver);
            } else if (state == Trigger::Entered && rule->track_start == TrackStart::Enter) {
                cameraViolation_(violation, CameraFollow::Start);
            } else if (state == Trigger::Exited && rule->track_stop == TrackStop::Exit) {
                cameraViolation_(violation, CameraFollow::Stop);
            }
        }
    }
    if (const std::shared_ptr<Rule> rule = lookUp(RuleType::NetworkAction, key)) {
        if (gatePasses(*rule, violation.classification())) {
            // An object that first shows up inside the zone counts as an entry, and one that
            // vanishes there counts as an exit, so both pairs of states share their URL list.
            if (state == Trigger::Entered || state == Trigger::Appearance) {
                handleNetworkActionTriggeredEvent(rule, ENTRY_URLS, violation.getViolatingTrackId());
            } else if (state == Trigger::Exited || state == Trigger::Disappearance) {
                handleNetworkActionTriggeredEvent(rule, EXIT_URLS, violation.getViolatingTrackId());
            }
        }
    }
    if (const std::shared_ptr<Rule> rule = lookUp(RuleType::Stitching, key)) {
        if (gatePasses(*rule, violation.classification())) {
            objectStitching_->addTrackables(violation);
        }
    }
}

void Rules::slotCounterLineCrossing(const std::string& lineName, TrackableID id, bool forward,
                                    const Classification& classification) {
    const RuleKey key(lineName, SourceType::CounterLine);
    // Goes through all rule types although only NetworkAction acts on a line, so that a rule of
    // another type on the same line is reported. Rules that are missing or fail the gate are
    // passed over without a warning.
    for (const RuleType type : ALL_RULE_TYPES) {
        const std::shared_ptr<Rule> rule = lookUp(type, key);
        if (!rule || !gatePasses(*rule, classification)) {
            continue;
        }
        if (type == RuleType::NetworkAction) {
            handleNetworkActionTriggeredEvent(rule, forward ? ENTRY_URLS : EXIT_URLS, id);
        } else {
            logger.warn("Rule type " + ruleTypeName(type) + " is not applicable for counter line event");
        }
    }
}

// Sends one GET per non-empty URL under the given key. A rule without that key does nothing, so a
// rule may define URLs for one direction only.
void Rules::handleNetworkActionTriggeredEvent(const std::shared_ptr<Rule>& rule, const std::string& key,
                                              TrackableID id) {
    const auto entry = rule->Polymorphic.find(key);
    if (entry == rule->Polymorphic.end()) {
        return;
    }
    const boost::property_tree::ptree urls = entry->second;
    for (const auto& child : urls) {
        // Only the child's value is read, not its key, so the list may hold unnamed or named
        // entries.
        const std::string url = child.second.data();
        if (url.empty()) {
            continue;
        }
        // The callback keeps its own copy of url, since the loop's string ends with each pass. It
        // also holds this, so the Rules object must still exist whenever the callback runs.
        networkAction_.sendTrackRequest(
            url, id,
            [this, url](bool success, unsigned int code, const std::string& reason) {
                prv_handleNetworkActionRequestResponse(success, code, reason, url);
            },
            boost::beast::http::verb::get, REQUEST_TIMEOUT_MS);
    }
}

void Rules::prv_handleNetworkActionRequestResponse(bool success, unsigned int responseCode, const std::string& reason,
                                                   const std::string& url) const {
    // Both log lines use the masked form, so the full URL does not reach the log from here.
    const std::string shown = modules::NetworkAction::maskedUrl(url);
    if (success) {
        logger.debugStream() << "NetworkAction url " << shown << " succeeded: responseCode=" << responseCode;
    } else {
        logger.errorStream() << "NetworkAction url " << shown << " failed: responseCode=" << responseCode
                             << " reason: " << reason;
    }
}

void Rules::slotCounterLineIdUpdated(const std::string& oldName, const std::string& newName) {
    updateCounterLineRuleId(oldName, newName);
}

void Rules::slotCounterLineRemoved(const std::string& name) { removeRules(name, SourceType::CounterLine); }

void Rules::slotObjectStitchingParamChange(const ObjectStitchingGlobalParam& param) {
    objectStitching_->setMinDistanceThreshold(param.distanceThreshold);
    objectStitching_->setDeadTimeThreshold(param.deadTimeThreshold);
    objectStitching_->setAddZombiesToTrackables(param.addDeadObjectsToTrackable);
    objectStitching_->setClassificationCheck(param.classificationTypeCheck);
}

// Moves the rules of a counter line, at most one per type, from the old name's key to the new one.
// An empty new name changes nothing.
void Rules::updateCounterLineRuleId(const std::string& oldName, const std::string& newName) {
    if (newName.empty()) {
        return;
    }
    // Taken before tableMutex_, the same order as in loadSettingsfromEventHandler, and held until
    // finishChange returns. Reversing the order in one place could deadlock the two.
    Lock notice(noticeMutex_);
    RuleTable table;
    boost::property_tree::ptree section;
    bool moved = false;
    std::exception_ptr failure;
    {
        Lock lock(tableMutex_);
        for (const RuleType type : ALL_RULE_TYPES) {
            const std::shared_ptr<Rule> rule = findRuleLocked(type, RuleKey(oldName, SourceType::CounterLine));
            if (!rule) {
                continue;
            }
            // A new rule object, so that an action holding the old one finishes with it unchanged.
            auto renamed = std::make_shared<Rule>(*rule);
            renamed->source_id = newName;
            table_[type].erase(RuleKey(oldName, SourceType::CounterLine));
            try {
                addRuleToIndexes(renamed);
                moved = true;
            } catch (const std::exception&) {
                // Puts the untouched old rule back under its old key, so the rule whose move
                // failed is not lost. The exception is kept and handed to finishChange once the
                // table lock is released.
                table_[type][RuleKey(oldName, SourceType::CounterLine)] = rule;
                failure = std::current_exception();
                break;
            }
        }
        // The copy is made under the lock, so finishChange can work on a consistent table without
        // holding tableMutex_.
        table = table_;
        if (moved && !failure) {
            section = settingsTreeLocked();
        }
    }
    // The section pointer is null when no rule moved or a move failed, because the section was not
    // built in those cases.
    finishChange(table, moved && !failure ? &section : nullptr, failure);
}

}  // namespace pellin
}  // namespace varnello
