/*
 * Turns zone trigger events into starts and stops of a raw data recorder, following a table of
 * zones, triggers and actions that is edited by calls or loaded from settings.
 * slotEventZoneViolations looks up an event's actions on the caller's thread and hands a task to
 * the runner; runActions then counts starts against stops, so that overlapping occupations of
 * several zones make one recording. The recorder and the count live in a block that queued tasks
 * co-own, each behind its own mutex. A refused table edit throws std::runtime_error and leaves the
 * table as it was.
 */
#include <zone_detector_3d/EventZoneViolationHandler.h>

#include <data_recorder/RawDataRecorder.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <thread_pool/ThreadPoolAdaptor.h>

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <stdexcept>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// The edits below call this before they change anything, or on the result of an erase that found
// nothing, which is why a throw leaves no half-made edit.
void require(bool condition, const char* message) {
    if (!condition) {
        throw std::runtime_error(message);
    }
}

}  // namespace

EventZoneViolationHandler::EventZoneViolationHandler(std::shared_ptr<data_recorder::RawDataRecorder> recorder,
                                                     TaskRunner runner)
    : shared_(std::make_shared<Shared>()), runner_(std::move(runner)) {
    shared_->recorder = std::move(recorder);
}

// Tasks still queued hold their own reference to the shared block, not to the handler, so they may
// run after it is gone.
EventZoneViolationHandler::~EventZoneViolationHandler() = default;

std::string EventZoneViolationHandler::actionToString(Action action) {
    switch (action) {
    case start_record:
        return "start_record";
    case stop_record:
        return "stop_record";
    }
    // Reached for a value outside the enumerators. The two names above must stay equal to the ones
    // loadSettings compares, or saved settings no longer load.
    return "invalid";
}

EventZoneViolationHandler::TaskRunner EventZoneViolationHandler::queueOnThreadPool() {
    return [](std::function<void()> task) { ThreadPoolAdaptor::instance().enqueue(std::move(task)); };
}

// Hands out a counted reference made under the lock, so the recorder stays alive for the caller
// even if setRawDataRecorder replaces it meanwhile.
std::shared_ptr<data_recorder::RawDataRecorder> EventZoneViolationHandler::getRawDataRecorder() const {
    std::lock_guard<std::mutex> lock(shared_->recorderMutex);
    return shared_->recorder;
}

// A recorder set here receives its buffer time at the next setRecordEnabled or loadSettings.
void EventZoneViolationHandler::setRawDataRecorder(std::shared_ptr<data_recorder::RawDataRecorder> recorder) {
    std::lock_guard<std::mutex> lock(shared_->recorderMutex);
    shared_->recorder = std::move(recorder);
}

void EventZoneViolationHandler::setRecordEnabled(bool enabled) {
    recordingEnabled_ = enabled;
    updateRecorderBufferTime();
}

// The duration is kept in seconds and applies while recording is enabled: 60 becomes
// 60,000,000,000 ns, and a disabled handler sets 0.
void EventZoneViolationHandler::updateRecorderBufferTime() {
    const auto recorder = getRawDataRecorder();
    if (!recorder) {
        logger.warnStream() << "Cannot update the recorder buffer time, requires a raw data recorder";
        return;
    }
    // In 64 bits: a buffer of more than about two seconds does not fit 32-bit nanoseconds.
    recorder->setBufferTime(recordingEnabled_ ? std::chrono::nanoseconds(std::chrono::seconds(recordingBufferDuration_))
                                              : std::chrono::nanoseconds(0));
}

EventZoneViolationHandler::TriggerActions
EventZoneViolationHandler::getZoneActionMap(const boost::uuids::uuid& zone) const {
    // Uses find because operator[] would add an entry for an unknown zone. The result is a copy,
    // empty for such a zone.
    const auto found = zoneActionMap_.find(zone);
    return found == zoneActionMap_.end() ? TriggerActions() : found->second;
}

// Triggers other than Occupied and Unoccupied, such as Entered, are refused with either action.
void EventZoneViolationHandler::checkPair(TriggerState trigger, Action action) {
    const bool allowed = (action == start_record && trigger == TriggerState::Occupied) ||
                         (action == stop_record && trigger == TriggerState::Unoccupied);
    require(allowed, "Start/Stop record trigger can only be Occupied/Unoccupied correpondingly");
}

bool EventZoneViolationHandler::addAction(const boost::uuids::uuid& zone, TriggerState trigger, Action action) {
    // Must come before the insertion: operator[] creates the zone and trigger entries, which a
    // later throw would leave behind empty.
    checkPair(trigger, action);
    zoneActionMap_[zone][trigger].insert(action);
    return true;
}

bool EventZoneViolationHandler::removeAction(const boost::uuids::uuid& zone, TriggerState trigger, Action action) {
    const auto z = zoneActionMap_.find(zone);
    require(z != zoneActionMap_.end(), "Attempted to remove action from event zone without any triggers");
    const auto t = z->second.find(trigger);
    require(t != z->second.end(),
            "Attempted to remove action from event zone without trigger that performs that action");
    require(t->second.erase(action) != 0, "Action to be removed does not exist");
    // Emptied levels are dropped from the inside out. Removing a zone's sole action removes its
    // trigger and then the zone, so a later edit reports a zone without triggers.
    if (t->second.empty()) {
        z->second.erase(t);
        if (z->second.empty()) {
            zoneActionMap_.erase(z);
        }
    }
    return true;
}

bool EventZoneViolationHandler::removeTrigger(const boost::uuids::uuid& zone, TriggerState trigger) {
    const auto z = zoneActionMap_.find(zone);
    require(z != zoneActionMap_.end(), "Attempted to remove trigger in an event zone that has no triggers");
    require(z->second.erase(trigger) != 0, "Trigger to be removed does not exist");
    return true;
}

bool EventZoneViolationHandler::removeZone(const boost::uuids::uuid& zone) {
    require(zoneActionMap_.erase(zone) != 0, "Zone to be removed does not exist");
    return true;
}

bool EventZoneViolationHandler::removeAllZones() {
    zoneActionMap_.clear();
    return true;
}

bool EventZoneViolationHandler::updateAction(const boost::uuids::uuid& zone, TriggerState trigger, Action oldAction,
                                             Action newAction) {
    const auto z = zoneActionMap_.find(zone);
    require(z != zoneActionMap_.end(), "Attempted to update action in event zone without any triggers");
    const auto t = z->second.find(trigger);
    require(t != z->second.end(), "Attempted to update action in event zone without trigger that performs that action");
    require(t->second.count(oldAction) != 0, "Attempted to update action in event zone when old action does not exist");
    require(oldAction != newAction, "Updated action in event zone with same action");
    // Start on Occupied changed to stop passes the checks above, since start exists and stop
    // differs, and is refused here.
    checkPair(trigger, newAction);
    t->second.insert(newAction);
    t->second.erase(oldAction);
    return true;
}

bool EventZoneViolationHandler::updateTrigger(const boost::uuids::uuid& zone, TriggerState oldTrigger,
                                              TriggerState newTrigger) {
    const auto z = zoneActionMap_.find(zone);
    require(z != zoneActionMap_.end(), "Attempted to update trigger in event zone without any triggers");
    const auto t = z->second.find(oldTrigger);
    require(t != z->second.end(), "Attempted to update trigger in event zone when old trigger does not exist");
    require(oldTrigger != newTrigger, "Updated trigger in event zone with same trigger");
    // Each action must suit the new trigger before the table is touched; moving start from
    // Occupied to Entered fails here.
    for (const Action action : t->second) {
        checkPair(newTrigger, action);
    }
    // emplace keeps a set that the new trigger already has; the old trigger's set is then dropped,
    // not merged.
    z->second.emplace(newTrigger, t->second);
    z->second.erase(oldTrigger);
    return true;
}

bool EventZoneViolationHandler::updateZone(const boost::uuids::uuid& oldZone, const boost::uuids::uuid& newZone) {
    const auto z = zoneActionMap_.find(oldZone);
    require(z != zoneActionMap_.end(), "Attempted to update event zone that does not exist");
    require(oldZone != newZone, "Updated event zone with the same event zone");
    // As with triggers, an existing table of the new zone wins. If zone 1 has start and zone 2 has
    // stop, moving 1 to 2 leaves zone 2 with stop alone.
    zoneActionMap_.emplace(newZone, z->second);
    zoneActionMap_.erase(oldZone);
    return true;
}

void EventZoneViolationHandler::slotEventZoneViolations(const EventZoneViolation& violation) {
    if (!enabled()) {
        logger.debugStream() << "Event zone handler not enabled";
        return;
    }
    const auto zone = zoneActionMap_.find(violation.getViolatedZoneId());
    if (zone == zoneActionMap_.end()) {
        logger.debugStream() << "Violated zone has no actions";
        return;
    }
    const auto trigger = zone->second.find(violation.getZoneTriggerState());
    if (trigger == zone->second.end()) {
        logger.debugStream() << "Trigger for violated zone has no action";
        return;
    }
    // Checked here to spare a pointless task. The recorder is fetched again in runActions, because
    // it may be replaced before the task runs.
    if (!getRawDataRecorder() || !recordingEnabled_ || trigger->second.empty()) {
        return;
    }
    // A recorder failure would otherwise vanish in a future nobody reads.
    runner_([shared = shared_, actions = trigger->second, log = logger] {
        try {
            // Works on copies of the actions and logger and on the shared block, so the task
            // touches neither the handler nor its table, which may change in the meantime.
            runActions(*shared, actions);
        } catch (const std::exception& e) {
            log.errorStream() << "Recording action failed: " << e.what();
        }
    });
}

void EventZoneViolationHandler::runActions(Shared& shared, const ActionSet& actions) {
    // Held across the recorder calls too, so that two tasks cannot change the count in one order
    // and reach the recorder in the other.
    std::lock_guard<std::mutex> lock(shared.actionMutex);
    std::shared_ptr<data_recorder::RawDataRecorder> recorder;
    {
        // Held just for the copy, so getRawDataRecorder and setRawDataRecorder need not wait for a
        // slow start or stop.
        std::lock_guard<std::mutex> recorderLock(shared.recorderMutex);
        recorder = shared.recorder;
    }
    // With two zones the count goes 0 to 1 (start), 1 to 2, 2 to 1, then 1 to 0 (stop). The
    // recorder is tested last, so the count moves even when there is none.
    if (actions.count(start_record) != 0 && ++shared.activeRecordings == 1 && recorder) {
        recorder->startLogging();
    }
    // A stop without a start in force leaves the count at 0, so the next start records again.
    if (actions.count(stop_record) != 0 && shared.activeRecordings > 0 && shared.activeRecordings-- == 1 && recorder) {
        recorder->stopLogging(true);
    }
}

// Adds to the table without clearing it, so actions added earlier stay. An id that is not a UUID
// throws from lexical_cast, and entries read before a throw remain.
void EventZoneViolationHandler::loadSettings(SettingsManager& settings) {
    recordingEnabled_ = settings.get<bool>("recordingEnabled", false);
    const int seconds = settings.get<int>("recordingBufferDuration", DEFAULT_BUFFER_SECONDS);
    if (seconds < 0) {
        logger.warnStream() << "recordingBufferDuration " << seconds << " is negative; using " << DEFAULT_BUFFER_SECONDS
                            << " s";
        recordingBufferDuration_ = DEFAULT_BUFFER_SECONDS;
    } else {
        recordingBufferDuration_ = seconds;
    }
    updateRecorderBufferTime();
    const int count = settings.getChildCount("Handler");
    for (int i = 0; i < count; ++i) {
        // While node lives, the keys below refer to child i of Handler.
        utils::SettingsPathManager node(settings, "Handler", i);
        const auto zone = boost::lexical_cast<boost::uuids::uuid>(settings.get<std::string>("id"));
        const std::string stateText = settings.get<std::string>("state");
        const TriggerState trigger = EventZoneViolation::getTriggerStateFromString(stateText);
        if (trigger == TriggerState::Invalid) {
            logger.warnStream() << stateText << " is not a valid state.";
            // Skips the entry before its action is read, so an unknown action next to a bad state
            // does not throw.
            continue;
        }
        const std::string action = settings.get<std::string>("action");
        if (action == "start_record") {
            zoneActionMap_[zone][trigger].insert(start_record);
        } else if (action == "stop_record") {
            zoneActionMap_[zone][trigger].insert(stop_record);
        } else {
            throw std::runtime_error("Event handler has invalid action " + action);
        }
    }
}

void EventZoneViolationHandler::saveSettings(SettingsManager& settings) {
    settings.set<bool>("recordingEnabled", recordingEnabled_);
    settings.set<int>("recordingBufferDuration", recordingBufferDuration_);
    int i = 0;
    for (const auto& zone : zoneActionMap_) {
        for (const auto& trigger : zone.second) {
            for (const Action action : trigger.second) {
                // The index runs on across all three loops: each combination of zone, trigger and
                // action becomes one Handler child, so a zone with two triggers of one action each
                // fills children 0 and 1.
                utils::SettingsPathManager node(settings, "Handler", i++);
                settings.set<std::string>("id", boost::uuids::to_string(zone.first));
                settings.set<std::string>("state", EventZoneViolation::triggerStateEnumToString(trigger.first));
                settings.set<std::string>("action", actionToString(action));
            }
        }
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
