/*
 * Turns start and stop requests of events into calls on the raw data recorder, away from the
 * requesting thread. slot queues a request and launches drain if none is running; drain hands the
 * requests to apply one by one, in the order they came. apply counts the active events, so
 * overlapping events share one recording. queueMutex_ guards the queue and its task group,
 * recorderMutex_ the count and the start and stop calls.
 */
#include <pellin/rules_events/EventRecordingHandler.h>

#include <chrono>
#include <utility>

#include <boost/property_tree/ptree.hpp>

#include <data_recorder/RawDataRecorder.h>

#include "ArenaTaskGroup.h"

namespace varnello {
namespace pellin {
namespace modules {

EventRecordingHandler::EventRecordingHandler(std::shared_ptr<data_recorder::RawDataRecorder> recorder)
    : LoggedComponent("EventRecordingHandler"), recorder_(std::move(recorder)) {}

EventRecordingHandler::~EventRecordingHandler() {
    std::unique_ptr<ArenaTaskGroup> tasks;
    {
        // The group is moved out under the lock but destroyed after it: drain needs queueMutex_ to
        // finish, so waiting with the lock held would deadlock.
        std::lock_guard<std::mutex> lock(queueMutex_);
        tasks = std::move(tasks_);
    }
    tasks.reset();  // waits for the drain under way
}

void EventRecordingHandler::loadSettings(const boost::property_tree::ptree& section) {
    recordingEnabled_.store(section.get_optional<bool>("recordingEnabled").value_or(false));
    const std::int32_t seconds =
        section.get_optional<std::int32_t>("recordingBufferDuration").value_or(DEFAULT_BUFFER_SECONDS);
    if (seconds < 0) {
        logger.warnStream() << "recordingBufferDuration " << seconds << " is negative; using " << DEFAULT_BUFFER_SECONDS
                            << " s";
        recordingBufferDuration_.store(DEFAULT_BUFFER_SECONDS);
    } else {
        recordingBufferDuration_.store(seconds);
    }
    updateRecorderBufferTime();
}

void EventRecordingHandler::saveSettings(boost::property_tree::ptree& section) const {
    section.put("recordingEnabled", recordingEnabled_.load());
    section.put("recordingBufferDuration", recordingBufferDuration_.load());
}

void EventRecordingHandler::setRecordEnabled(bool enabled) {
    recordingEnabled_.store(enabled);
    updateRecorderBufferTime();
}

bool EventRecordingHandler::isRecorderLogging() const { return recorder_ && recorder_->isLogging(); }

void EventRecordingHandler::updateRecorderBufferTime() {
    if (!recorder_) {
        logger.warn("Cannot update the recorder buffer time, requires a raw data recorder");
        return;
    }
    // In 64 bits: seconds times 10^9 leave the range of a 32-bit int above 2 s.
    const std::chrono::nanoseconds buffer =
        recordingEnabled_.load()
            ? std::chrono::nanoseconds(std::chrono::seconds(static_cast<std::int64_t>(recordingBufferDuration_.load())))
            : std::chrono::nanoseconds(0);
    recorder_->setBufferTime(buffer);
}

bool EventRecordingHandler::slot(const Action& action, bool force) {
    // force passes over the setting but not over an absent recorder. A true result means the
    // request was queued, not that the recorder has acted on it.
    if ((!force && !recordingEnabled_.load()) || !recorder_) {
        return false;
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(action);
    if (draining_) {
        return true;  // the running drain takes it, after the requests before it
    }
    if (!tasks_) {
        tasks_ = std::make_unique<ArenaTaskGroup>(1);
    }
    draining_ = true;
    tasks_->run([this] { drain(); });
    return true;
}

void EventRecordingHandler::drain() {
    for (;;) {
        Action action;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (queue_.empty()) {
                // Cleared under the same lock that found the queue empty, so a request arriving
                // now either is seen by this drain or starts another; none is left lying.
                draining_ = false;
                return;
            }
            action = queue_.front();
            queue_.pop_front();
        }
        // A failed request is logged and the loop goes on; leaving it by an exception would keep
        // draining_ set, and slot would launch no further drain.
        try {
            apply(action);
        } catch (const std::exception& e) {
            logger.error(std::string("Event recording request failed: ") + e.what());
        }
    }
}

// For start, start, stop, stop the count runs 1, 2, 1, 0: the recorder starts at the first and
// stops at the last. A stop at zero is ignored, as the test before the decrement keeps the count
// from going negative.
void EventRecordingHandler::apply(Action action) {
    std::lock_guard<std::mutex> lock(recorderMutex_);
    if (action == start) {
        if (activeEvents_++ == 0) {
            recorder_->startLogging();
        }
    } else if (action == stop) {
        if (activeEvents_ > 0 && --activeEvents_ == 0) {
            recorder_->stopLogging(true);
        }
    }
}

void EventRecordingHandler::waitForPending() {
    ArenaTaskGroup* tasks = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        tasks = tasks_.get();
    }
    if (tasks != nullptr) {
        // Waits without queueMutex_, which drain has to take before it can finish.
        tasks->wait();
    }
}

std::int32_t EventRecordingHandler::activeEvents() const {
    std::lock_guard<std::mutex> lock(recorderMutex_);
    return activeEvents_;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
