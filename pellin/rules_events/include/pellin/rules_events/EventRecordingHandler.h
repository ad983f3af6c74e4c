#pragma once

// Event recording: start requests of recording rules start the raw data recorder, and the release
// of the last one stops it with the buffer time, so the recording goes on for that time after the
// last zone became unoccupied.
//
// Threading: `slot` is called on the violation threads and never waits for the recorder: it
// appends the request to one queue, which a single task at a time drains in call order inside a
// task arena of its own (starting and stopping block on files and joins, and must not stall a
// thread that waits for its own pipeline tasks). The flag and the settings calls run on the caller's
// thread; the flag is atomic. Failure mode: without a recorder, requests are dropped and setting the
// buffer time warns; what the recorder throws inside a task is logged and the next request goes on.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/property_tree/ptree_fwd.hpp>

#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace data_recorder {
class RawDataRecorder;
}

namespace pellin {
namespace modules {

class ArenaTaskGroup;

class EventRecordingHandler : public LoggedComponent {
public:
    enum Action : std::int32_t { start = 0, stop = 1 };

    static constexpr std::int32_t DEFAULT_BUFFER_SECONDS = 60;

    explicit EventRecordingHandler(std::shared_ptr<data_recorder::RawDataRecorder> recorder = {});
    ~EventRecordingHandler() override;
    EventRecordingHandler(const EventRecordingHandler&) = delete;
    EventRecordingHandler& operator=(const EventRecordingHandler&) = delete;

    // Reads "recordingEnabled" (false) and "recordingBufferDuration" (seconds, 60; a negative value
    // warns and takes 60) from the section; absent or unreadable values take the defaults.
    void loadSettings(const boost::property_tree::ptree& section);
    void saveSettings(boost::property_tree::ptree& section) const;

    void setRecordEnabled(bool enabled);
    bool getRecordEnabled() const { return recordingEnabled_.load(); }
    std::int32_t getRecordingBufferDuration() const { return recordingBufferDuration_.load(); }
    bool isRecorderLogging() const;

    // Queues a start or a stop and returns true; dropped (false) while recording is disabled or
    // without recorder. `force` queues it whatever the flag (the release of a recording that an
    // accepted start began).
    bool slot(const Action& action, bool force = false);

    // Waits until every queued request has been applied (shut-down and tests).
    void waitForPending();
    // Start requests not yet released.
    std::int32_t activeEvents() const;

private:
    void updateRecorderBufferTime();
    void drain();
    void apply(Action action);

    std::shared_ptr<data_recorder::RawDataRecorder> recorder_;
    std::atomic<bool> recordingEnabled_{false};
    std::atomic<std::int32_t> recordingBufferDuration_{DEFAULT_BUFFER_SECONDS};

    std::mutex queueMutex_;  // guards queue_, draining_ and the creation of tasks_
    std::deque<Action> queue_;
    bool draining_ = false;
    mutable std::mutex recorderMutex_;  // serialises the recorder calls and guards activeEvents_
    std::int32_t activeEvents_ = 0;
    std::unique_ptr<ArenaTaskGroup> tasks_;  // last: destroyed (waited for) first
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
