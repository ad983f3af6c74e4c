#include <pellin/fusion_publishing/MergeTicks.h>

#include <algorithm>

namespace varnello::pellin::modules {

namespace {

// The deadline of the tick after the one due at `tick`, whose cycle ran from `start` to `end`: a
// period later, on the ticks' grid, so that late wake-ups and a cycle that overran its period cost
// no tick (the next one, already due, runs at once). A tick that itself ran a period or more late
// (the loop was held up, or the clock jumped) moves the grid: the ticks go on a period after it
// started, or at once when its cycle took longer, instead of catching up the missed ones in a burst.
Clock::TimePoint followingTick(Clock::TimePoint tick, Clock::Duration period, Clock::TimePoint start,
                               Clock::TimePoint end) {
    if (start - tick >= period) {
        return std::max(end, start + period);
    }
    return tick + period;
}

}  // namespace

bool MergeTicks::begin(TimePoint start) {
    if (due_ - start > period_) {
        due_ = start;
        onGrid_ = true;
    }
    return onGrid_;
}

MergeWait MergeTicks::end(TimePoint start, TimePoint end, bool merged, bool nothingNew, HoldState hold) {
    const bool gridMerge = onGrid_ && merged;
    if (onGrid_) {
        due_ = followingTick(due_, period_, start, end);
        gridCost_ = end - start;
    }
    MergeWait wait;
    wait.until = due_;
    if (nothingNew) {
        wait.forStore = true;  // a store merges at once: the interval's merge, late
        return wait;
    }
    if (!gridMerge) {
        return wait;  // a merge off the grid, or none: the next one is the grid's
    }
    const TimePoint halfway = std::max(end, due_ - period_ / 2);
    if (hold.full && fits(end)) {
        wait.until = end;
        wait.catchUp = true;
    } else if (hold.behind && fits(halfway)) {
        wait.until = halfway;
        wait.catchUp = true;
        wait.watchUntil = halfway;
    } else {
        wait.watchUntil = due_ - gridCost_;  // the latest start of a catch-up that fits
    }
    wait.watchFull = wait.watchUntil > end;
    return wait;
}

void MergeTicks::resume(const MergeWait& wait, TimePoint now, bool woken) {
    // Woken early: the store's merge or a catch-up, unless the grid's deadline has come meanwhile.
    onGrid_ = now >= due_ || (!woken && (wait.forStore || !wait.catchUp));
}

}  // namespace varnello::pellin::modules
