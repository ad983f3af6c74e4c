#pragma once

#include <clock/Clock.h>

#include <atomic>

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

private:
    Duration getCurrentSegmentTicks() const;

    Duration simulatedTotal_{0};
    double replayFactor_{1.0};
    // Atomic so that the player may poll it without taking the state lock.
    std::atomic<bool> paused_{true};
    TimePoint segmentStart_{};
    TimePoint simulationOrigin_{};
};

}  // namespace varnello
