#include <pellin_application/grpc_server/EventRouting.h>

#include <utility>

namespace varnello {
namespace pellin {
namespace grpc_server {

void PollingTurn::noteTransition(bool waiting) {
    waiting_.store(waiting);
    transitions_.fetch_add(1);
}

bool PollingTurn::beginWait() {
    noteTransition(true);
    if (handed_.load()) {
        endWait();
        return false;
    }
    return true;
}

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

void PollingTurn::takeHandedBack(std::vector<FamilyEvent>& events) {
    events.clear();
    if (handed_.load()) {
        std::lock_guard<std::mutex> lock(mutex_);
        handed_.store(false);
        events.swap(handedBack_);
    }
}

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

bool PollingTurn::handBack(FamilyEvent event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handedBack_.push_back(std::move(event));
        handed_.store(true);
    }
    return waiting_.load();
}

void PollingTurn::stop() {
    std::vector<FamilyEvent> dropped;  // their calls released outside the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        asleep_.store(false);
        handed_.store(false);
        dropped.swap(handedBack_);
    }
    wake_.notify_all();
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
