#pragma once

// How the server's completion-queue events reach the loops of the call families. One queue takes
// every event. The streaming family's loop polls it and steps its own events itself, so that a busy
// stream's completions are picked up by the thread that steps them (gRPC hands the polling role
// among all threads waiting in a queue, and an idle loop taking a stream's completion has to wake
// the stream's loop, which halves a download's rate). Events of the other families go to their
// loops through a blocking queue each, except that the polling loop steps an event itself when its
// family's loop has nothing to do and the steps of its RPC are known short (FamilyTurn, StepTimes):
// a hand-off costs a thread's wake-up, at one client about a third of a unary call's time.
// While the polling loop is held in a step (a long one, a series of re-driven ones, or a short
// step that took long after all) for a whole check period, a standby thread polls in its place
// (PollingTurn) and passes the other families' events on. The streaming family's events go through
// a baton (StepBaton): whichever of the two threads finds it free steps them, and one that finds
// it taken leaves its event to the holder, so neither ever waits for the other's step. Hence no
// step of one family holds up another family's calls for more than a check period.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace varnello {
namespace pellin {
namespace grpc_server {

class GrpcServerRequest;

/// One completion-queue event of a call, as taken from the queue.
struct FamilyEvent {
    std::shared_ptr<GrpcServerRequest> call;
    bool ok = false;
    /// No event: a call the polling loop stepped into CONTINUE_PROCESS, for its family's loop to
    /// re-drive.
    bool reDrive = false;
};

/// What the server knows of how long the steps of one RPC's calls take: known short once each of
/// the last SHORT_RUN steps took less than SHORT_STEP; one longer step makes them unknown again.
/// Threading: `note` by the thread stepping a call of the RPC, `knownShort` by any thread.
/// Failure mode: none; a step that blocks after a short run is found out after the fact.
class StepTimes {
public:
    static constexpr std::chrono::microseconds SHORT_STEP{200};
    static constexpr unsigned SHORT_RUN = 8;

    void note(std::chrono::steady_clock::duration took) {
        const unsigned run = shortRun_.load(std::memory_order_relaxed);
        shortRun_.store(took < SHORT_STEP ? (run < SHORT_RUN ? run + 1 : run) : 0U, std::memory_order_relaxed);
    }
    bool knownShort() const { return shortRun_.load(std::memory_order_relaxed) >= SHORT_RUN; }

private:
    std::atomic<unsigned> shortRun_{0};
};

/// Who steps the calls of a family other than the streaming one: its own loop, over the events
/// passed on to it, or the polling loop, for an event it took while the family had nothing passed
/// on, in a step or to re-drive. Every step of the family's calls holds `stepMutex`, so no two
/// threads step them at once, and an event passed on while the polling loop steps one waits for
/// that step: the family's events are stepped in the order they were taken from the queue.
/// Threading: notePassedOn by the polling loop and the standby; noteStepped and noteReDriving by
/// the family's loop; tryClaim and release by the polling loop. Failure mode: none.
class FamilyTurn {
public:
    /// Before an event is passed on to the family's loop.
    void notePassedOn() { load_.fetch_add(1); }
    /// The family's loop, once it took an event passed on and stepped (or held) it.
    void noteStepped() { load_.fetch_sub(1); }
    /// The family's loop, whenever it may have started or stopped holding calls to re-drive.
    void noteReDriving(bool reDriving);
    /// The polling loop: the family for one step, when nothing of it is passed on, in a step or
    /// to re-drive; then release.
    bool tryClaim();
    void release() { load_.fetch_sub(1); }
    std::mutex& stepMutex() { return stepMutex_; }

private:
    std::atomic<std::uint64_t> load_{0};
    bool reDriving_ = false;  // the family loop's own
    std::mutex stepMutex_;
};

/// The streaming family's events, stepped by one thread at a time: the one that comes with an
/// event while nobody holds the baton takes it and steps that event and every one left meanwhile,
/// in order; one that finds the baton taken leaves its event and goes on. Threading: any thread.
/// Failure mode: none; what is left at the stop is dropped with the baton.
class StepBaton {
public:
    /// True when the caller took the baton: it steps `event` itself, then what `nextOrGiveUp`
    /// gives; false when another thread holds it, which then steps the event (moved from).
    bool takeOrLeave(FamilyEvent& event);
    /// The holder: the oldest event left, if any.
    bool next(FamilyEvent& event);
    /// The holder: the oldest event left, or (false) the baton let go when none is left.
    bool nextOrGiveUp(FamilyEvent& event);
    /// Whether events are left that the holder has not taken yet.
    bool hasEvents();
    /// Drops the events left (the server is stopping).
    void clear();

private:
    std::mutex mutex_;
    std::deque<FamilyEvent> events_;  // guarded by mutex_
    bool held_ = false;               // guarded by mutex_
};

/// Whose turn it is to poll the queue: the streaming loop's, or the standby's while that loop has
/// been held outside its wait for a whole check period. The standby sleeps without any wake-up
/// while the loop idles in its wait; the loop's next step wakes it to watch again.
/// Threading: the loop side (beginWait, endWait) is called by the streaming loop only, the standby
/// side (waitForHeldLoop, loopStillHeld) by the standby only; stop by any thread. Failure mode: none; a check period that is too short only makes the standby poll
/// beside the loop now and then, which costs speed, never an event.
class PollingTurn {
public:
    /// Checks a standby makes, a period apart, of an idle loop before it sleeps until the next step.
    static constexpr unsigned IDLE_CHECKS_BEFORE_SLEEP = 10;

    explicit PollingTurn(std::chrono::milliseconds checkPeriod) : checkPeriod_(checkPeriod) {}

    // The streaming loop.
    /// Before each wait on the queue.
    void beginWait() { noteTransition(true); }
    /// When the wait returned.
    void endWait();

    // The standby.
    /// Sleeps until the loop has been out of its wait for a whole check period (true) or stop
    /// (false).
    bool waitForHeldLoop();
    /// Whether the loop has stayed out of its wait since waitForHeldLoop returned.
    bool loopStillHeld() const;
    /// Whether the loop is in its wait (then a wake-up meant for it must be passed on).
    bool loopWaiting() const { return waiting_.load(); }

    /// Ends waitForHeldLoop (now and later).
    void stop();

private:
    /// The loop changed between waiting and stepping.
    void noteTransition(bool waiting);

    const std::chrono::milliseconds checkPeriod_;
    // The loop's side, read by the standby. Sequentially consistent with asleep_: a loop leaving
    // its wait sees the standby asleep, or the standby sees the loop out of its wait, so that
    // neither is missed.
    std::atomic<bool> waiting_{false};
    std::atomic<std::uint64_t> transitions_{0};
    std::atomic<bool> asleep_{false};
    std::uint64_t heldAt_ = 0;  // the standby's: transitions_ when it took over

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;  // guarded by mutex_
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
