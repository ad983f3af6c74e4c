#pragma once

#include <clock/Clock.h>

namespace varnello::pellin::modules {

/// What the merge hold looks like after a cycle: whether some LiDAR holds a map that a merge passed
/// over (it fell a map behind), and whether some LiDAR holds as many unmerged maps as the hold
/// keeps (one more drops its oldest).
struct HoldState {
    bool behind = false;
    bool full = false;
};

/// How the merge loop waits after a cycle: until `until` on the clock, then a cycle. forStore: a
/// stored map ends the wait early and its cycle runs at once (the cycle found nothing new).
/// watchFull: until watchUntil, a store that fills a LiDAR's hold ends the wait early, and a
/// catch-up runs at once. catchUp: the cycle after the wait is a catch-up off the grid, not a grid
/// tick.
struct MergeWait {
    Clock::TimePoint until{};
    Clock::TimePoint watchUntil{};
    bool forStore = false;
    bool watchFull = false;
    bool catchUp = false;
};

/// The merge loop's schedule, over plain time points of the shared clock: grid ticks on deadlines a
/// period apart, and between two of them at most one merge off the grid, so at most two merges in a
/// period and never a burst. The merge off the grid is either the one a store brings when the grid
/// tick found nothing new, or a catch-up after a grid merge: half a period before the next grid tick
/// when the grid merge left some LiDAR a map behind, so that the LiDAR catches up instead of staying
/// a period behind, or at once when some LiDAR's hold is full (as the grid merge ends, or while the
/// loop waits), so that a burst of its maps does not push one out. A catch-up runs only where a
/// cycle that costs what the grid tick's cost ends by the next grid deadline, so it never delays the
/// grid: a fused chain whose cycles take more than half a period, or a grid already late, gets
/// none. Only a grid merge is followed by a merge off the grid, and that one by the next grid tick;
/// a cycle off the grid that finds nothing new waits for a store as a grid tick does, so the count
/// of one per interval holds on every path.
///
/// Threading: none; the merge loop's thread owns it. Failure: none.
class MergeTicks {
public:
    using Duration = Clock::Duration;
    using TimePoint = Clock::TimePoint;

    MergeTicks(Duration period, TimePoint start) : period_(period), due_(start) {}

    /// A cycle begins at start: whether it is a grid tick. A deadline more than a period ahead (the
    /// clock was set back) moves to start, and that cycle is a grid tick.
    bool begin(TimePoint start);
    /// The cycle that began at start ended at end, having merged or found nothing new; hold as it is
    /// now. The wait before the next cycle.
    MergeWait end(TimePoint start, TimePoint end, bool merged, bool nothingNew, HoldState hold);
    /// The wait ended at now; woken: ended early by a store (forStore) or a full hold (watchFull).
    /// Whether the next cycle is a grid tick follows from the wait and the clock.
    void resume(const MergeWait& wait, TimePoint now, bool woken);

    TimePoint due() const { return due_; }
    bool onGrid() const { return onGrid_; }

private:
    // Whether a catch-up starting at `at` and costing what the grid tick's cycle cost ends by the
    // next deadline.
    bool fits(TimePoint at) const { return at + gridCost_ <= due_; }

    const Duration period_;
    TimePoint due_;
    bool onGrid_ = true;
    Duration gridCost_{0};  // what the last grid tick's cycle took
};

}  // namespace varnello::pellin::modules
