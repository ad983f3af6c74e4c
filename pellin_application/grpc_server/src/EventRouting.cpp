/*
 * Coordinates threads that share event work. PollingTurn watches for a loop that stays out of its
 * wait, FamilyTurn counts load so that a claim succeeds only at zero, and StepBaton lets one
 * holder work while others queue their events for it. The first two rest on atomics, with a mutex
 * in PollingTurn just for sleeping and stopping.
 */
#include <pellin_application/grpc_server/EventRouting.h>

#include <utility>

namespace varnello {
namespace pellin {
namespace grpc_server {

void PollingTurn::noteTransition(bool waiting) {
    waiting_.store(waiting);
    transitions_.fetch_add(1);
}

// The flag is cleared under the mutex so that a watcher which has just tested it cannot miss the
// notify. While no watcher sleeps, the loop skips the mutex.
void PollingTurn::endWait() {
    noteTransition(false);
    if (asleep_.load()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asleep_.store(false);
        }
        wake_.notify_one();
    }
}

// True once two looks, one check period apart, find the loop out of its wait with the same
// transition count. A count of 7 at both means held; 7 then 9 means it moved, and 9 becomes the
// new baseline. False only after stop.
bool PollingTurn::waitForHeldLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    unsigned idleChecks = 0;
    std::uint64_t seen = transitions_.load();
    while (!stopped_) {
        if (idleChecks >= IDLE_CHECKS_BEFORE_SLEEP) {
            // Asleep before the look at the loop: a loop leaving its wait after the look sees it.
            asleep_.store(true);
            if (waiting_.load()) {
                wake_.wait(lock, [this] { return stopped_ || !asleep_.load(); });
            }
            asleep_.store(false);
            idleChecks = 0;
            seen = transitions_.load();
            continue;
        }
        if (wake_.wait_for(lock, checkPeriod_, [this] { return stopped_; })) {
            break;
        }
        const std::uint64_t now = transitions_.load();
        const bool waiting = waiting_.load();
        if (!waiting && now == seen) {
            heldAt_ = now;
            return true;
        }
        idleChecks = waiting && now == seen ? idleChecks + 1 : 0;
        seen = now;
    }
    return false;
}

bool PollingTurn::loopStillHeld() const { return !waiting_.load() && transitions_.load() == heldAt_; }

void PollingTurn::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        asleep_.store(false);
    }
    wake_.notify_all();
}

// Repeating the same value changes nothing, so each rise of the load is matched by at most one
// fall.
void FamilyTurn::noteReDriving(bool reDriving) {
    if (reDriving == reDriving_) {
        return;
    }
    reDriving_ = reDriving;
    if (reDriving) {
        load_.fetch_add(1);
    } else {
        load_.fetch_sub(1);
    }
}

bool FamilyTurn::tryClaim() {
    std::uint64_t idle = 0;
    return load_.compare_exchange_strong(idle, 1);
}

bool StepBaton::takeOrLeave(FamilyEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_) {
        events_.push_back(std::move(event));
        return false;
    }
    held_ = true;
    return true;
}

bool StepBaton::next(FamilyEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_.empty()) {
        return false;
    }
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

// The empty check and the give-up share one lock hold: a concurrent takeOrLeave either queues its
// event before the check or finds the baton free.
bool StepBaton::nextOrGiveUp(FamilyEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_.empty()) {
        held_ = false;
        return false;
    }
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

bool StepBaton::hasEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !events_.empty();
}

void StepBaton::clear() {
    std::deque<FamilyEvent> dropped;  // their calls released outside the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(events_);
    }
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
