#include <pellin/fusion_publishing/MergeTicks.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace varnello::pellin::modules::testing {
namespace {

constexpr Clock::Duration TICKS_PERIOD = std::chrono::milliseconds(100);

Clock::TimePoint atMs(std::int64_t ms) { return Clock::TimePoint(std::chrono::milliseconds(ms)); }

struct FirstWaitCase {
    const char* name;
    std::int64_t endMs;  // the grid tick's cycle ran from 100 ms to here
    bool merged;
    bool nothingNew;
    HoldState hold;
    std::int64_t untilMs;
    bool catchUp;
    std::int64_t watchUntilMs;  // 0: no watch for a full hold
    bool forStore;
};

// The wait after a grid tick at 100 ms (the next one due at 200 ms), by what the cycle left.
TEST(MergeTicksTest, AfterAGridTickWaitsForTheGridOrCatchesUpWhereACycleFits) {
    const std::vector<FirstWaitCase> cases = {
        {"none behind: the grid, watching for a full hold while a catch-up fits",
         105,
         true,
         false,
         {false, false},
         200,
         false,
         195,
         false},
        {"a LiDAR behind: half a period early", 105, true, false, {true, false}, 150, true, 150, false},
        {"a full hold: at once", 105, true, false, {true, true}, 105, true, 0, false},
        {"full, not behind (a burst in the cycle)", 105, true, false, {false, true}, 105, true, 0, false},
        {"behind, a 50 ms cycle still fits", 150, true, false, {true, false}, 150, true, 0, false},
        {"behind, a 55 ms cycle ends past the next deadline", 155, true, false, {true, false}, 200, false, 0, false},
        {"full, a 60 ms cycle leaves no room", 160, true, false, {true, true}, 200, false, 0, false},
        {"nothing new: a store merges at once", 101, false, true, {true, true}, 200, false, 0, true},
        {"an empty hold merged nothing", 101, false, false, {false, false}, 200, false, 0, false},
        {"the cycle overran the period", 230, true, false, {true, true}, 200, false, 0, false},
    };
    for (const FirstWaitCase& c : cases) {
        MergeTicks ticks(TICKS_PERIOD, atMs(100));
        ASSERT_TRUE(ticks.begin(atMs(100))) << c.name;
        const MergeWait wait = ticks.end(atMs(100), atMs(c.endMs), c.merged, c.nothingNew, c.hold);
        EXPECT_EQ(wait.until, atMs(c.untilMs)) << c.name;
        EXPECT_EQ(wait.catchUp, c.catchUp) << c.name;
        EXPECT_EQ(wait.watchFull, c.watchUntilMs != 0) << c.name;
        if (wait.watchFull) {
            EXPECT_EQ(wait.watchUntil, atMs(c.watchUntilMs)) << c.name;
        }
        EXPECT_EQ(wait.forStore, c.forStore) << c.name;
        EXPECT_EQ(ticks.due(), atMs(200)) << c.name;
    }
}

// A scripted loop over the schedule: each cycle costs a random time, merges or finds nothing new,
// and leaves the hold behind or full at random; a wait ends early on a store at random. Whatever
// happens, a grid interval holds at most one merge off the grid, a merge off the grid follows a
// grid merge or a tick that found nothing new, and a grid tick that starts on time keeps the grid.
TEST(MergeTicksTest, NoIntervalHoldsMoreThanOneMergeOffTheGrid) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> costMs(0, 60);
    std::bernoulli_distribution coin(0.5);
    MergeTicks ticks(TICKS_PERIOD, atMs(0));
    Clock::TimePoint now = atMs(0);
    Clock::TimePoint intervalDue = ticks.due();
    int offGridMerges = 0;
    int intervals = 0;
    int catchUps = 0;
    for (int cycle = 0; cycle < 5000; ++cycle) {
        const bool grid = ticks.begin(now);
        if (grid) {
            EXPECT_LE(intervalDue, now) << "cycle " << cycle << ": a grid tick before its deadline";
            offGridMerges = 0;
            ++intervals;
        }
        const Clock::TimePoint start = now;
        now += std::chrono::milliseconds(costMs(random));
        const bool nothingNew = coin(random) && coin(random);
        const bool merged = !nothingNew;
        const MergeWait wait = ticks.end(start, now, merged, nothingNew, HoldState{coin(random), coin(random)});
        if (!grid && merged) {
            ++offGridMerges;
            EXPECT_LE(offGridMerges, 1) << "cycle " << cycle;
        }
        if (!grid && !nothingNew) {
            EXPECT_FALSE(wait.catchUp) << "cycle " << cycle << ": a second merge off the grid";
            EXPECT_EQ(wait.until, ticks.due()) << "cycle " << cycle;
        }
        catchUps += wait.catchUp ? 1 : 0;
        const bool woken = (wait.forStore || wait.watchFull) && coin(random);
        if (woken) {
            now = std::max(now, std::min(wait.until, now + std::chrono::milliseconds(costMs(random) / 2)));
        } else {
            now = std::max(now, wait.until);
        }
        ticks.resume(wait, now, woken);
        if (ticks.onGrid()) {
            intervalDue = ticks.due();
        }
    }
    EXPECT_GT(catchUps, 500) << "the script reaches catch-ups";
    EXPECT_GT(intervals, 1000);
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
