#pragma once

// The user's rules: a table of rules by action type and source, stored in the settings section
// "Rules", served to clients as the JSON command group "RULES", and applied to event-zone
// violations and counter-line crossings (recordings, PTZ camera notices, network requests, object
// stitching). The rules also hold the camera timing and the global stitching parameters, and
// migrate the legacy "EventZoneViolationHandlers" section.
//
// Threading: commands arrive on the message board's dispatch thread, violations and crossings on
// pipeline threads, request completions on the network action's workers. The table lock (plain)
// guards the table, the timing and the stitching parameters; lookups take it for the lookup only
// and act on the shared rule afterwards. A change holds the notice lock from its start through its
// notices and emits them after releasing the table lock, with values copied under it, so a slot of a
// notice may look rules up (slotEventZoneViolations) but must not change them. The notices' slots
// run on the changing thread under the notice lock, so one change's notices never interleave with
// another's.
// Failure mode: table checks throw std::runtime_error and leave the table unchanged; reading
// checks throw the JSON parser error; load and save errors are logged, not thrown. A rule of the
// "Rules" section that cannot be read is logged, skipped, and written back unchanged at the next save.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/uuid.hpp>

#include <logging_manager/LoggedComponent.h>
#include <message_board/CommandInterface.h>
#include <pellin/rules_events/CameraTiming.h>
#include <pellin/rules_events/EventRecordingHandler.h>
#include <pellin/rules_events/NetworkAction.h>
#include <pellin/rules_events/ObjectStitchingGlobalParam.h>
#include <pellin/rules_events/ObjectStitchingParameter.h>
#include <pellin/rules_events/Rule.h>
#include <pellin_types/EventZoneViolation.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {
class SettingsManager;

namespace data_recorder {
class RawDataRecorder;
}

namespace pellin {
namespace modules {
class ObjectStitching;
}
struct CounterLineCrossing;

class Rules : public json::CommandInterfaceServer, public LoggedComponent {
public:
    explicit Rules(SettingsManager& settings);
    Rules(SettingsManager& settings, const std::string& settingsFilePath,
          std::shared_ptr<data_recorder::RawDataRecorder> recorder);
    ~Rules() override;

    std::string group() const override { return "RULES"; }
    void subscribeToCommands() override;
    void unsubscribe() override;

    // Table changes; each notifies the new table (and, for a zone source, the zone). No save.
    void addRule(const std::shared_ptr<Rule>& rule);
    void editRule(const std::shared_ptr<Rule>& rule);
    void removeRule(const std::shared_ptr<Rule>& rule);
    // Removes the zone's rules of every type; saves when one was removed.
    void removeRules(const boost::uuids::uuid& zone);
    void removeRules(const std::string& sourceId, SourceType sourceType);

    std::shared_ptr<Rule> findRule(RuleType type, const RuleKey& key) const;
    // True when an enabled rule has a counter-line source.
    bool counterLineRuleExists() const;

    void loadSettings();
    void saveSettings();
    // Turns the legacy event handlers into Recording rules, then drops their section and saves.
    void loadSettingsfromEventHandler();

    // The GetRules reply.
    std::string getRulesStr() const;

    bool getRecordEnabled() const;
    void setRecordEnabled(bool enabled);

    /// The table's switch as its owner sets it (the pipeline manager switches it on when it builds).
    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }

    ytl::Connection connectRulesChange(const std::function<void(RuleTable)>& slot);
    ytl::Connection connectZone(const std::function<void(boost::uuids::uuid)>& slot);
    ytl::Connection connectCameraViolation(const std::function<void(EventZoneViolation, CameraFollow)>& slot);
    ytl::Connection connectCameraTimingChange(const std::function<void(CameraTiming)>& slot);
    ytl::Connection
    connectObjectStitchingGlobalParamChange(const std::function<void(ObjectStitchingGlobalParam)>& slot);

    // Reactions (see the actions source).
    void slotEventZoneViolations(const EventZoneViolation& violation);
    // A crossing of the counter-line processor: forward fires the rule's "entry_urls", backward its
    // "exit_urls" (a sideward record fires nothing).
    void slotCounterLineCrossings(const CounterLineCrossing& crossing);
    // The same from plain values: the line's name, the trackable, forward (true) or backward, and
    // its class.
    void slotCounterLineCrossing(const std::string& lineName, TrackableID id, bool forward,
                                 const Classification& classification);
    void slotCounterLineIdUpdated(const std::string& oldName, const std::string& newName);
    void slotCounterLineRemoved(const std::string& name);
    void slotObjectStitchingParamChange(const ObjectStitchingGlobalParam& param);
    void handleNetworkActionTriggeredEvent(const std::shared_ptr<Rule>& rule, const std::string& key, TrackableID id);
    void updateCounterLineRuleId(const std::string& oldName, const std::string& newName);

    // Camera timing and stitching parameters.
    void populateCameraTiming(const boost::property_tree::ptree& parameters);
    CameraTiming getCameraTiming() const;
    std::string getCameraTimingStr() const;
    void populateObjectStitchingGlobalParam(const boost::property_tree::ptree& parameters);
    ObjectStitchingGlobalParam getObjectStitchingGlobalParam() const;
    std::string getObjectStitchingGlobalParamStr() const;

    std::shared_ptr<modules::ObjectStitching> objectStitching() const { return objectStitching_; }
    /// Held while a frame is stitched and its stitched copy delivered, and while a consumer
    /// connects to the stitched trackables; a plain mutex apart from the table's, so a consumer of
    /// the stitched frame may look rules up (counterLineRuleExists).
    std::mutex& stitchingMutex() const { return stitchingMutex_; }
    /// Connects `slot` to the stitched trackables of the process-wide stitching parameter object of
    /// P's frame, under the stitching mutex.
    template <class P>
    ytl::Connection
    connectStitchedTrackables(const std::function<void(const typename ObjectStitchingParameter<P>::Map&)>& slot) {
        const Lock lock(stitchingMutex_);
        return ObjectStitchingParameter<P>::instance().stitchedTrackables().connect(slot);
    }
    // Waits until the recording requests passed on so far have been applied (shut-down, tests).
    void waitForRecordingRequests();

protected:
    void clearIndexes();

private:
    using Parameters = json::CommandInterface::Parameters;
    using Lock = std::lock_guard<std::mutex>;

    // Under the table lock.
    std::shared_ptr<Rule> findRuleLocked(RuleType type, const RuleKey& key) const;
    void addRuleToIndexes(const std::shared_ptr<Rule>& rule);
    void editRuleInIndexes(const std::shared_ptr<Rule>& rule);
    void removeRuleFromIndexes(const Rule& rule);
    boost::property_tree::ptree settingsTreeLocked() const;
    std::size_t migrateHandlersLocked(const boost::property_tree::ptree& section);

    // Outside the table lock.
    boost::optional<boost::property_tree::ptree> settingsSection(const std::string& name);
    void writeSettings(const boost::property_tree::ptree& section);
    // The end of a change made under the notice lock: the section saved (when given), the table
    // notified, the failure passed on.
    void finishChange(const RuleTable& table, const boost::property_tree::ptree* section,
                      const std::exception_ptr& failure);
    // Reads a timing or stitching value under the table lock and notifies a change after it.
    template <class Value, class Notice>
    void populate(Value& value, Notice& notice, const boost::property_tree::ptree& parameters);
    void notifyTableChange(const RuleTable& table);
    void notifyZone(const Rule& rule);
    std::shared_ptr<Rule> lookUp(RuleType type, const RuleKey& key) const;
    static bool gatePasses(const Rule& rule, const Classification& classification);
    void applyRecording(const EventZoneViolation& violation, const RuleKey& key);
    void prv_handleNetworkActionRequestResponse(bool success, unsigned int responseCode, const std::string& reason,
                                                const std::string& url) const;

    // The command frame: parameters required, the body's text as the reply, failures as FAIL.
    void runCommand(const std::string& command, const Parameters& parameters,
                    const std::function<std::string(const boost::property_tree::ptree&)>& body);

    SettingsManager& settings_;
    std::string settingsFilePath_;
    modules::EventRecordingHandler eventRecordingHandler_;
    modules::NetworkAction networkAction_;
    std::shared_ptr<modules::ObjectStitching> objectStitching_;

    std::atomic<bool> enabled_{false};
    mutable std::mutex stitchingMutex_;
    mutable std::mutex noticeMutex_;  // held by a change through its notices; never by lookups
    mutable std::mutex tableMutex_;
    RuleTable table_;
    // "Rule" nodes of the section that could not be read, written back as they were.
    std::vector<boost::property_tree::ptree> unreadRules_;
    CameraTiming cameraTiming_;
    ObjectStitchingGlobalParam stitchingParam_;

    std::mutex settingsMutex_;  // serialises this object's writes to the settings store

    // Accepted recording starts not yet released, per zone key.
    std::mutex recordingZonesMutex_;
    std::map<std::string, int> recordingZones_;

    ytl::Signal<RuleTable> rulesChange_;
    ytl::Signal<boost::uuids::uuid> zoneSignal_;
    ytl::Signal<EventZoneViolation, CameraFollow> cameraViolation_;
    ytl::Signal<CameraTiming> cameraTimingChange_;
    ytl::Signal<ObjectStitchingGlobalParam> stitchingParamChange_;
};

}  // namespace pellin
}  // namespace varnello
