#pragma once

// How the server's completion-queue events reach the loops of the call families. One queue takes
// every event. The streaming family's loop polls it and steps its own events itself, so that a busy
// stream's completions are picked up by the thread that steps them (gRPC hands the polling role
// among all threads waiting in a queue, and an idle loop taking a stream's completion has to wake
// the stream's loop, which halves a download's rate). Events of the other families go to their
// loops through a blocking queue each. While the streaming loop is held in a step (a long one, or
// a series of re-driven ones) for a whole check period, a standby thread polls in its place, passes
// the other families' events on as the loop would and hands the streaming family's back to it
// (PollingTurn), so that no step of one family holds up another's calls.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace varnello {
namespace pellin {
namespace grpc_server {

class GrpcServerRequest;

/// One completion-queue event of a call, as taken from the queue.
struct FamilyEvent {
    std::shared_ptr<GrpcServerRequest> call;
    bool ok = false;
};

/// Whose turn it is to poll the queue: the streaming loop's, or the standby's while that loop has
/// been held outside its wait for a whole check period. The standby sleeps without any wake-up
/// while the loop idles in its wait; the loop's next step wakes it to watch again.
/// Threading: the loop side (beginWait, endWait, takeHandedBack) is called by the streaming loop
/// only, the standby side (waitForHeldLoop, loopStillHeld, handBack) by the standby only; stop by
/// any thread. Failure mode: none; a check period that is too short only makes the standby poll
/// beside the loop now and then, which costs speed, never an event.
class PollingTurn {
public:
    /// Checks a standby makes, a period apart, of an idle loop before it sleeps until the next step.
    static constexpr unsigned IDLE_CHECKS_BEFORE_SLEEP = 10;

    explicit PollingTurn(std::chrono::milliseconds checkPeriod) : checkPeriod_(checkPeriod) {}

    // The streaming loop.
    /// Before each wait on the queue: false (and the loop is out of its wait again) when events
    /// were handed back that it has not taken yet; it takes them before it waits.
    bool beginWait();
    /// When the wait returned.
    void endWait();
    /// The events the standby took for the streaming family, oldest first, in place of what
    /// `events` held (whose memory is reused: no allocation while nothing was handed back).
    void takeHandedBack(std::vector<FamilyEvent>& events);

    // The standby.
    /// Sleeps until the loop has been out of its wait for a whole check period (true) or stop
    /// (false).
    bool waitForHeldLoop();
    /// Whether the loop has stayed out of its wait since waitForHeldLoop returned.
    bool loopStillHeld() const;
    /// Whether the loop is in its wait (then an event handed back needs a wake-up of the queue).
    bool loopWaiting() const { return waiting_.load(); }
    /// Keeps an event of the streaming family for the loop; true when the loop may already be in
    /// its wait, so that the caller must wake the queue.
    bool handBack(FamilyEvent event);

    /// Ends waitForHeldLoop (now and later) and drops the events not taken back (the server is
    /// stopping).
    void stop();

private:
    /// The loop changed between waiting and stepping.
    void noteTransition(bool waiting);

    const std::chrono::milliseconds checkPeriod_;
    // The loop's side, read by the standby. Sequentially consistent with asleep_ and handed_: a
    // loop leaving its wait sees the standby asleep, or the standby sees the loop out of its wait
    // (the same for handed_ against waiting_), so that neither is missed.
    std::atomic<bool> waiting_{false};
    std::atomic<std::uint64_t> transitions_{0};
    std::atomic<bool> asleep_{false};
    std::atomic<bool> handed_{false};
    std::uint64_t heldAt_ = 0;  // the standby's: transitions_ when it took over

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;                 // guarded by mutex_
    std::vector<FamilyEvent> handedBack_;  // guarded by mutex_
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
