#pragma once

// The step clock of the front end's tests, whose time also moves on by what each released block
// asked for, plus a fixed overshoot: a loop waiting on it sees the clock where a real wait would
// leave it, and the overshoot is a loaded machine waking the loop late.

#include "StepClock.h"

#include <atomic>

namespace varnello::pellin::modules::testing {

class AdvancingClock : public StepClock {
public:
    explicit AdvancingClock(Duration overshoot = Duration::zero()) : overshoot_(overshoot) {}

    void block(const Duration& d) const override {
        StepClock::block(d);
        waited_.fetch_add((d + overshoot_).count());
    }
    TimePoint currentTime() const override { return StepClock::currentTime() + Duration(waited_.load()); }

private:
    const Duration overshoot_;
    mutable std::atomic<Duration::rep> waited_{0};
};

}  // namespace varnello::pellin::modules::testing
