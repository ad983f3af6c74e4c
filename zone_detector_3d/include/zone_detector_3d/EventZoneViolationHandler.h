#pragma once

#include <logging_manager/LoggedComponent.h>
#include <pellin_types/EventZoneViolation.h>

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace varnello {

class SettingsManager;

namespace data_recorder {
class RawDataRecorder;
}

namespace pellin {
namespace modules {

// Turns event-zone violation records into recording actions: per zone and trigger a set of
// actions that start or stop the raw data recorder. A count of started zones makes a recording
// span all zones: the first Occupied with a start action starts it, the last Unoccupied with a
// stop action stops it.
//
// Threading: the table, the flags and the settings operations take no lock (the owner serialises
// them); `slotEventZoneViolations` only reads the table and hands the recorder calls to the task
// runner given at construction. Tasks hold shared ownership of what they use, so a handler may be
// destroyed while its tasks still wait; their recorder calls are serialised among themselves.
class EventZoneViolationHandler : public LoggedComponent {
public:
    enum Action : std::int32_t { start_record = 0, stop_record = 1 };
    using TriggerState = EventZoneViolation::EventZoneTriggerState;
    using ActionSet = std::set<Action>;
    using TriggerActions = std::map<TriggerState, ActionSet>;
    // Runs one task: queued and left (the default, on the process-wide pool), or run and waited for.
    using TaskRunner = std::function<void(std::function<void()>)>;

    static constexpr std::int32_t DEFAULT_BUFFER_SECONDS = 60;

    explicit EventZoneViolationHandler(std::shared_ptr<data_recorder::RawDataRecorder> recorder = {},
                                       TaskRunner runner = queueOnThreadPool());
    ~EventZoneViolationHandler() override;

    static std::string actionToString(Action action);
    // The default runner: queues the task on ThreadPoolAdaptor and does not wait for it; a task
    // the pool no longer accepts is dropped.
    static TaskRunner queueOnThreadPool();

    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    bool getRecordEnabled() const { return recordingEnabled_; }
    void setRecordEnabled(bool enabled);
    std::shared_ptr<data_recorder::RawDataRecorder> getRawDataRecorder() const;
    void setRawDataRecorder(std::shared_ptr<data_recorder::RawDataRecorder> recorder);

    TriggerActions getZoneActionMap(const boost::uuids::uuid& zone) const;
    // Each changes the table or throws std::runtime_error with the reason, leaving it unchanged.
    bool addAction(const boost::uuids::uuid& zone, TriggerState trigger, Action action);
    bool removeAction(const boost::uuids::uuid& zone, TriggerState trigger, Action action);
    bool removeTrigger(const boost::uuids::uuid& zone, TriggerState trigger);
    bool removeZone(const boost::uuids::uuid& zone);
    bool removeAllZones();
    bool updateAction(const boost::uuids::uuid& zone, TriggerState trigger, Action oldAction, Action newAction);
    bool updateTrigger(const boost::uuids::uuid& zone, TriggerState oldTrigger, TriggerState newTrigger);
    bool updateZone(const boost::uuids::uuid& oldZone, const boost::uuids::uuid& newZone);

    void slotEventZoneViolations(const EventZoneViolation& violation);

    // Read and write at the node the caller has entered. A negative buffer duration is refused
    // with a warning and the default; a bad "id" or "action" throws.
    void loadSettings(SettingsManager& settings);
    void saveSettings(SettingsManager& settings);

private:
    // What queued tasks share with the handler.
    struct Shared {
        std::mutex recorderMutex;  // guards recorder
        std::shared_ptr<data_recorder::RawDataRecorder> recorder;
        std::mutex actionMutex;  // serialises the tasks' recorder calls
        std::atomic<std::int32_t> activeRecordings{0};
    };

    static void runActions(Shared& shared, const ActionSet& actions);
    static void checkPair(TriggerState trigger, Action action);
    void updateRecorderBufferTime();

    std::shared_ptr<Shared> shared_;
    TaskRunner runner_;
    std::map<boost::uuids::uuid, TriggerActions> zoneActionMap_;
    bool recordingEnabled_ = false;
    std::int32_t recordingBufferDuration_ = DEFAULT_BUFFER_SECONDS;
    std::atomic<bool> enabled_{true};
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
