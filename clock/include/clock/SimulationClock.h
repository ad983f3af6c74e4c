#pragma once

#include <clock/Clock.h>

#include <atomic>
#include <cstdint>

namespace varnello {

// The clock of replay: its time line advances by real time multiplied by a replay factor while it
// runs, stands still while it is paused, and moves on by explicit steps (advance) while paused.
class SimulationClock : public Clock {
public:
    SimulationClock();
    ~SimulationClock() override;

    // Waits until the simulation duration has grown by d (a block limit turns it into a short
    // real-time wait). A wait looks at the clock again only when woken (a factor or limit change)
    // or at its real-time recheck (what is left of d at the factor): a step (advance) past its
    // deadline releases it at the next of these, never by itself, and a spurious wake-up of the
    // condition variable is no look.
    void block(const Duration& d) const override;
    // Also wakes every wait to look at the clock.
    void limitBlocks(const Duration& l) override;
    TimePoint currentTime() const override;
    Duration durationSinceReferenceTime() const override;
    using Clock::durationSinceReferenceTime;
    // Brings the simulation duration back to 0; paused state, factor, origin and epochs stay.
    void reset() override;

    // Re-anchors origin, reference time and segment start at monotonic now.
    void start(bool startPaused);
    void pause();
    void resume();
    bool paused() const;
    // Adds d to the simulated time; only allowed while paused.
    void advance(const Duration& d);
    void setReplayFactor(double factor);
    double getReplayFactor() const;
    Duration getSimulationDuration() const;
    // How many waits of block have begun on the simulated time line so far (a block whose deadline
    // has passed already, or that never ends at a factor of 0, is none). A driver that steps the
    // clock reads it to know that the loops it ticks have come back to their wait, their next
    // deadline fixed, before it steps again: a wait is counted on the same reading of the clock
    // that fixed its deadline and goes to sleep without looking again, so a step that follows the
    // count at once does not end it; the next wake or recheck does. Any thread.
    std::uint64_t waitsBegun() const { return waitsBegun_.load(); }

private:
    Duration getCurrentSegmentTicks() const;
    // A wait under the block limit in force: a short real-time wait, without the lock.
    void limitedBlock(std::unique_lock<std::mutex>& lock, const Duration& d) const;

    Duration simulatedTotal_{0};
    double replayFactor_{1.0};
    // Atomic so that the player may poll it without taking the state lock.
    std::atomic<bool> paused_{true};
    // Counted under blockMutex_ once the deadline is fixed, before the wait.
    mutable std::atomic<std::uint64_t> waitsBegun_{0};
    // Wakes sent to the waits (factor and limit changes), under blockMutex_: a wait that wakes and
    // finds it unchanged before its real-time recheck was woken spuriously and sleeps on.
    std::uint64_t wakes_ = 0;
    TimePoint segmentStart_{};
    TimePoint simulationOrigin_{};
};

}  // namespace varnello
