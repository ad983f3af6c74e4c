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
    // real-time wait).
    void block(const Duration& d) const override;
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
    // How many waits of block have begun on the simulated time line so far. A driver that steps
    // the clock reads it to know that the loops it ticks have come back to their wait, their next
    // deadline fixed, before it steps again. Any thread.
    std::uint64_t waitsBegun() const { return waitsBegun_.load(); }

private:
    Duration getCurrentSegmentTicks() const;

    Duration simulatedTotal_{0};
    double replayFactor_{1.0};
    // Atomic so that the player may poll it without taking the state lock.
    std::atomic<bool> paused_{true};
    // Counted under blockMutex_ once the deadline is fixed, before the wait.
    mutable std::atomic<std::uint64_t> waitsBegun_{0};
    TimePoint segmentStart_{};
    TimePoint simulationOrigin_{};
};

}  // namespace varnello
