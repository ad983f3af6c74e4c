#include <pellin/fusion_publishing/MultiLidarPipeline.h>

#include "FusionTestMaps.h"
#include "MergeTestMaps.h"
#include "CloudXs.h"
#include "AdvancingClock.h"
#include "StepClock.h"

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace varnello::pellin::modules::testing {
namespace {

using MergePL = MultiLidarPipeline<WorldPoint>;
using MergedCloud = MergePL::Cloud;

std::unique_ptr<MergePL> buildMerge(SettingsManager& settings, std::shared_ptr<Clock> clock,
                                    std::uint64_t capacity = 2) {
    utils::SettingsPathManager section(settings, "MultiLidarPipeline");
    return std::make_unique<MergePL>(settings, capacity, std::move(clock), nullptr);
}

// A merge at 1000 Hz, for the tests that look only at what is merged: after each tick the loop
// waits for a full hold in real time, up to a period, before it waits on the step clock.
std::unique_ptr<MergePL> buildFastMerge(SettingsManager& settings, std::shared_ptr<Clock> clock,
                                        std::uint64_t capacity) {
    settings.set<int>("TrackerPipeline.frequency", 1000);
    return buildMerge(settings, std::move(clock), capacity);
}

struct FrequencyCase {
    const char* name;
    std::string value;
    std::int64_t periodMs;
    std::string warning;
};

TEST(MultiLidarPipelineTest, TakesItsPeriodFromTheTrackerFrequencyWithinBounds) {
    const std::vector<FrequencyCase> cases = {
        {"default", "", 100, ""},
        {"3 Hz", "3", 333, ""},
        {"1000 Hz", "1000", 1, ""},
        {"0 Hz", "0", 100, "Invalid frequency of 0 Hz. Using default frequency of 10 Hz instead"},
        {"-5 Hz", "-5", 100, "Invalid frequency of -5 Hz. Using default frequency of 10 Hz instead"},
        {"1500 Hz would give no period", "1500", 1, "Invalid frequency of 1500 Hz. Using frequency of 1000 Hz instead"},
        {"not a number", "fast", 100, ""},
    };
    for (const FrequencyCase& c : cases) {
        ScopedLogCapture log;
        SettingsManager settings;
        if (!c.value.empty()) {
            settings.set<std::string>("TrackerPipeline.frequency", c.value);
        }
        const std::string path = settings.pathPush("");
        settings.pathPop();
        auto pipeline = buildMerge(settings, std::make_shared<StepClock>());
        EXPECT_EQ(pipeline->periodMs(), c.periodMs) << c.name;
        EXPECT_EQ(log.count("Invalid frequency"), c.warning.empty() ? 0u : 1u) << c.name;
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.contains("[warn] MultiLidarPL: " + c.warning)) << c.name;
        }
        EXPECT_EQ(settings.pathPush(""), path) << c.name << ": the cursor is back where it was";
        settings.pathPop();
    }
}

// The record the settings constructor reads, and the record constructor taking it as it is.
TEST(MultiLidarPipelineTest, ReadsItsSettingsRecordBesideItsSectionAndTakesARecordAsItIs) {
    SettingsManager settings;
    settings.set<int>("TrackerPipeline.frequency", 4);
    settings.set<int>("MultiLidarPipeline.TrackableFilter.minMeasCount", 3);
    MultiLidarSettings read;
    {
        utils::SettingsPathManager section(settings, "MultiLidarPipeline");
        const std::string path = settings.pathPush("");
        settings.pathPop();
        read = readMultiLidarSettings(settings, LoggingManager::getInstance().getLogger("MultiLidarPL"));
        EXPECT_EQ(settings.pathPush(""), path) << "the cursor is back at the section";
        settings.pathPop();
    }
    EXPECT_EQ(read.loop.frequency, 4);
    EXPECT_EQ(read.filter.minMeasCount, 3u);
    read.loop.frequency = 2;
    const MergePL pipeline(read, 2, std::make_shared<StepClock>(), nullptr);
    EXPECT_EQ(pipeline.periodMs(), 500);
    EXPECT_EQ(pipeline.loopSettings().periodNs(), 500000000);
}

// Pushes a map and waits (bounded) until the queue's worker has stored it.
bool pushAndStore(MergePL& pipeline, Map map) {
    const std::string lidar = static_cast<const ytl::SensorID&>(map);
    const std::uint64_t stamp = static_cast<const ytl::TimeStamp&>(map).value;
    pipeline.slot(std::move(map));
    const auto stored = [&] {
        const auto stamps = pipeline.latestStamps();
        const auto found = stamps.find(lidar);
        return found != stamps.end() && found->second == stamp;
    };
    for (int i = 0; i < 2000 && !stored(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return stored();
}

class MergeLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline = buildMerge(settings, clock);
        pipeline->setName("group");
        connection = pipeline->combinedCloudSignal_.connect([this](MergedCloud cloud) {
            if (throwOnce.exchange(false)) {
                throw std::runtime_error("consumer failed");
            }
            clock->advance(work);
            std::size_t emissions = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                clouds.push_back(std::move(cloud));
                emissions = clouds.size();
            }
            if (duringEmission) {
                duringEmission(emissions);
            }
        });
        pipeline->start();
        ASSERT_TRUE(clock->waitForBlocks(1)) << "the first cycle waits a full period without maps";
        EXPECT_EQ(clock->lastRequest(), std::chrono::milliseconds(100));
    }
    void TearDown() override { pipeline->stop(); }

    void push(Map map) { ASSERT_TRUE(pushAndStore(*pipeline, std::move(map))); }
    std::vector<MergedCloud> emitted() {
        std::lock_guard<std::mutex> lock(mutex);
        return clouds;
    }

    DebugCapture debug;
    SettingsManager settings;
    std::shared_ptr<AdvancingClock> clock = std::make_shared<AdvancingClock>();
    std::unique_ptr<MergePL> pipeline;
    ytl::ScopedConnection connection;
    std::mutex mutex;
    std::vector<MergedCloud> clouds;
    std::atomic<bool> throwOnce{false};
    Clock::Duration work{0};
    // Runs on the loop's thread in each emission, given the count of emissions so far; set before
    // the first map is pushed.
    std::function<void(std::size_t)> duringEmission;
};

// The stamp and the xs of each combined cloud.
std::vector<std::pair<std::uint64_t, std::vector<float>>> stampsAndXs(const std::vector<MergedCloud>& clouds) {
    std::vector<std::pair<std::uint64_t, std::vector<float>>> out;
    for (const MergedCloud& cloud : clouds) {
        out.emplace_back(static_cast<const ytl::TimeStamp&>(cloud).value, xsOf(cloud));
    }
    return out;
}

// Jitter brings two maps of 'a' into one period: the later waits for the next tick instead of
// replacing the earlier, while 'b', with nothing new, gives its last merged map again.
TEST_F(MergeLoopTest, TwoMapsOfOneLidarInOnePeriodBothReachAMergeInOrder) {
    std::vector<MergePL::Merged> merges;
    auto merged = ytl::ScopedConnection(pipeline->connectMerged([&](const MergePL::Merged& m) {
        std::lock_guard<std::mutex> lock(mutex);
        merges.push_back(m);
    }));
    push(lidarMap("a", 5 * S, {{1, 10}}));
    push(lidarMap("b", 5 * S, {{2, 20}}));
    push(lidarMap("a", 5 * S + 100 * MS, {{1, 11}}));
    ASSERT_TRUE(clock->cycle());
    ASSERT_TRUE(clock->cycle());
    using Out = std::vector<std::pair<std::uint64_t, std::vector<float>>>;
    EXPECT_EQ(stampsAndXs(emitted()), (Out{{5 * S, {10, 20}}, {5 * S + 100 * MS, {11, 20}}}));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(merges.size(), 2u);
    EXPECT_EQ(merges[0].newest, 5 * S);
    ASSERT_EQ(merges[0].taken.size(), 2u);
    EXPECT_EQ(merges[0].taken[0].lidar, "a");
    EXPECT_EQ(merges[0].taken[0].stamp, 5 * S);
    EXPECT_EQ(merges[0].taken[1].lidar, "b");
    ASSERT_EQ(merges[1].taken.size(), 1u) << "'b' gave nothing new";
    EXPECT_EQ(merges[1].taken[0].stamp, 5 * S + 100 * MS);
    EXPECT_EQ(pipeline->droppedMaps(), 0u);
}

TEST_F(MergeLoopTest, AThirdUnmergedMapDropsTheOldestAndIsCounted) {
    push(lidarMap("a", 5 * S, {{1, 10}}));
    push(lidarMap("a", 5 * S + 100 * MS, {{1, 11}}));
    push(lidarMap("a", 5 * S + 200 * MS, {{1, 12}}));
    EXPECT_EQ(pipeline->droppedMaps(), 1u);
    EXPECT_EQ(debug.log.count("[debug] MultiLidarPL: Dropped the unmerged map of 'a' at 5000000000 ns"), 1u);
    ASSERT_TRUE(clock->cycle());
    ASSERT_TRUE(clock->cycle());
    using Out = std::vector<std::pair<std::uint64_t, std::vector<float>>>;
    EXPECT_EQ(stampsAndXs(emitted()), (Out{{5 * S + 100 * MS, {11}}, {5 * S + 200 * MS, {12}}}));
}

// Releases the loop's waits on the clock until it reads `ms` or later; false when the loop did not
// come back to a wait on the clock.
bool runToMs(AdvancingClock& clock, std::int64_t ms) {
    while (clock.currentTime() < Clock::TimePoint(std::chrono::milliseconds(ms))) {
        if (!clock.cycle()) {
            return false;
        }
    }
    return true;
}

// 'a' brings its map of the first period late, in the second with that period's own: it is a map
// behind. A catch-up half a period after the next tick takes its older map, so from the tick after
// on each tick merges the map of its period, as it does 'b''s (on the grid alone, 'a' would give
// every later tick the map of the period before). 'b''s maps are stamped 50 ms before 'a''s.
TEST_F(MergeLoopTest, ALidarAMapBehindCatchesUpByTheNextTick) {
    std::vector<std::pair<std::int64_t, std::uint64_t>> taken;  // clock ms, 'a''s stamp
    auto merged = ytl::ScopedConnection(pipeline->connectMerged([&](const MergePL::Merged& m) {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock->currentTime().time_since_epoch());
        std::lock_guard<std::mutex> lock(mutex);
        for (const TakenMap& map : m.taken) {
            if (map.lidar == "a") {
                taken.emplace_back(at.count(), map.stamp);
            }
        }
    }));
    for (std::uint64_t period = 1; period <= 5; ++period) {
        const std::uint64_t stamp = S + period * 100 * MS;
        if (period == 2) {
            push(lidarMap("a", stamp - 100 * MS, {{1, 1}}));
        }
        if (period >= 2) {
            push(lidarMap("a", stamp, {{1, 1}}));
        }
        push(lidarMap("b", stamp - 50 * MS, {{2, 2}}));
        ASSERT_TRUE(runToMs(*clock, static_cast<std::int64_t>(period) * 100)) << "period " << period;
    }
    using Taken = std::vector<std::pair<std::int64_t, std::uint64_t>>;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(
        taken,
        (Taken{
            {200, S + 100 * MS}, {250, S + 200 * MS}, {300, S + 300 * MS}, {400, S + 400 * MS}, {500, S + 500 * MS}}));
    EXPECT_EQ(pipeline->droppedMaps(), 0u);
}

// Three maps of 'a' in one period: two arrive while the tick's merge emits, the third once the loop
// waits again. The full hold merges at once, so the third finds room; on the grid alone it would
// push the oldest out. The catch-up after the next tick takes the last.
TEST_F(MergeLoopTest, ABurstOfThreeMapsOfOneLidarLosesNone) {
    duringEmission = [this](std::size_t emissions) {
        if (emissions == 1) {
            EXPECT_TRUE(pushAndStore(*pipeline, lidarMap("a", 5 * S + 100 * MS, {{1, 11}})));
            EXPECT_TRUE(pushAndStore(*pipeline, lidarMap("a", 5 * S + 200 * MS, {{1, 12}})));
        }
    };
    push(lidarMap("a", 5 * S, {{1, 10}}));
    ASSERT_TRUE(clock->cycle());
    push(lidarMap("a", 5 * S + 300 * MS, {{1, 13}}));
    ASSERT_TRUE(clock->cycle());
    ASSERT_TRUE(clock->cycle());
    EXPECT_EQ(pipeline->droppedMaps(), 0u);
    using Out = std::vector<std::pair<std::uint64_t, std::vector<float>>>;
    EXPECT_EQ(stampsAndXs(emitted()),
              (Out{{5 * S, {10}}, {5 * S + 100 * MS, {11}}, {5 * S + 200 * MS, {12}}, {5 * S + 300 * MS, {13}}}));
}

struct TickCase {
    const char* name;
    Clock::Duration overshoot;            // each wait on the clock ends this late
    std::vector<Clock::Duration> work;    // each merge's emission moves the clock on by this
    std::vector<std::int64_t> emittedAt;  // ms on the clock
};

// A merge loop on a clock that moves with its waits, late by the case's overshoot; each emission
// records the clock's time and moves the clock on by the case's work for it.
struct TimedMerge {
    explicit TimedMerge(const TickCase& c)
        : clock(std::make_shared<AdvancingClock>(c.overshoot)), pipeline(buildMerge(settings, clock)), work(c.work) {
        connection = pipeline->combinedCloudSignal_.connect([this](MergedCloud) {
            const auto at =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock->currentTime().time_since_epoch());
            std::lock_guard<std::mutex> lock(mutex);
            const std::size_t i = emittedAtMs.size();
            clock->advance(work.empty() ? Clock::Duration::zero() : work[std::min(i, work.size() - 1)]);
            emittedAtMs.push_back(at.count());
        });
        pipeline->start();
    }
    ~TimedMerge() { pipeline->stop(); }

    std::vector<std::int64_t> emitted() {
        std::lock_guard<std::mutex> lock(mutex);
        return emittedAtMs;
    }

    SettingsManager settings;
    std::shared_ptr<AdvancingClock> clock;
    std::unique_ptr<MergePL> pipeline;
    const std::vector<Clock::Duration> work;
    std::mutex mutex;
    std::vector<std::int64_t> emittedAtMs;
    ytl::ScopedConnection connection;
};

// A LiDAR twice as fast as the rate is behind after every tick: the catch-ups add one merge half
// a period after each tick, never more, and only where a cycle costing what the tick's did ends
// by the next deadline; the grid ticks stay where they were, however slow the cycles.
TEST(MultiLidarPipelineTest, CatchUpsAddAtMostOneMergeAPeriodAndKeepTheGrid) {
    using std::chrono::milliseconds;
    const std::vector<TickCase> cases = {
        {"fast cycles", Clock::Duration::zero(), {}, {100, 150, 200, 250, 300, 350}},
        {"each wait overslept", milliseconds(7), {}, {107, 157, 207, 257, 307, 357}},
        {"40 ms cycles still fit", Clock::Duration::zero(), {milliseconds(40)}, {100, 150, 200, 250, 300, 350}},
        {"60 ms cycles leave no room", Clock::Duration::zero(), {milliseconds(60)}, {100, 200, 300, 400, 500, 600}},
        {"a catch-up that overran the period",
         Clock::Duration::zero(),
         {milliseconds(0), milliseconds(150), milliseconds(0)},
         {100, 150, 300, 400, 450, 500}},
    };
    for (const TickCase& c : cases) {
        TimedMerge merge(c);
        ASSERT_TRUE(merge.clock->waitForBlocks(1)) << c.name;
        std::uint64_t stamp = S;
        for (int step = 0; step < 12 && merge.emitted().size() < c.emittedAt.size(); ++step) {
            for (int k = 0; k < 2; ++k, stamp += 50 * MS) {
                ASSERT_TRUE(pushAndStore(*merge.pipeline, lidarMap("a", stamp, {{1, 1}}))) << c.name;
            }
            ASSERT_TRUE(merge.clock->cycle()) << c.name;
        }
        std::vector<std::int64_t> emitted = merge.emitted();
        emitted.resize(std::min(emitted.size(), c.emittedAt.size()));
        EXPECT_EQ(emitted, c.emittedAt) << c.name;
    }
}

// The merges run on a grid of a period on the clock, whatever the waits overslept and the cycles
// cost: the deadlines are the clock's, not "a period after the cycle". A cycle that overran its
// period is followed at once by the tick it made late, and the grid goes on.
TEST(MultiLidarPipelineTest, TicksKeepTheRateOnAClockThatWakesTheLoopLate) {
    using std::chrono::milliseconds;
    const std::vector<TickCase> cases = {
        {"each wait overslept", milliseconds(7), {}, {107, 207, 307, 407, 507}},
        {"overslept and slow cycles", milliseconds(7), {milliseconds(40)}, {107, 207, 307, 407, 507}},
        {"one cycle overran its period",
         Clock::Duration::zero(),
         {milliseconds(0), milliseconds(150), milliseconds(0)},
         {100, 200, 350, 400, 500}},
    };
    for (const TickCase& c : cases) {
        TimedMerge merge(c);
        ASSERT_TRUE(merge.clock->waitForBlocks(1)) << c.name;
        for (std::uint64_t i = 1; i <= 5; ++i) {
            ASSERT_TRUE(pushAndStore(*merge.pipeline, lidarMap("a", i * S, {{1, 1}}))) << c.name;
            const std::size_t before = merge.emitted().size();
            merge.clock->tick();
            for (int tries = 0; tries < 2000 && merge.emitted().size() == before; ++tries) {
                std::this_thread::sleep_for(milliseconds(1));
            }
        }
        merge.pipeline->stop();
        EXPECT_EQ(merge.emitted(), c.emittedAt) << c.name;
    }
}

TEST_F(MergeLoopTest, MergesTheRecentMapsOfEveryLidarOncePerNewMap) {
    push(lidarMap("b", 5 * S, {{1, 20}, {7, 21}}));
    push(lidarMap("a", 5 * S - S, {{1, 10}}));  // exactly one second behind: still merged
    ASSERT_TRUE(clock->cycle());
    std::vector<MergedCloud> out = emitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(xsOf(out[0]), (std::vector<float>{10, 21})) << "id 1 from 'a', which sorts first";
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(out[0])), "group");
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(out[0]).value, 5 * S);
    EXPECT_EQ(clock->lastRequest(), std::chrono::milliseconds(100));

    // Nothing newer: the loop does not poll the clock; the next stored map wakes it, and it merges
    // without the clock moving on, then waits out the period on the clock.
    const std::size_t blocks = clock->blocks();
    clock->tick();
    push(lidarMap("b", 5 * S + 200 * MS, {{7, 22}}));  // 'a' is now 1.2 s behind
    ASSERT_TRUE(clock->waitForBlocks(blocks + 1));
    EXPECT_EQ(clock->blocks(), blocks + 1) << "no short waits on the clock while idle";
    EXPECT_EQ(clock->lastRequest(), std::chrono::milliseconds(100));
    out = emitted();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(xsOf(out[1]), (std::vector<float>{22}));
    EXPECT_TRUE(debug.log.contains("have not received data from 'a' for more than one second."));
}

TEST_F(MergeLoopTest, MergesAgainAfterTheTimeJumpedBack) {
    push(lidarMap("a", 10 * S, {{1, 1}}));
    ASSERT_TRUE(clock->cycle());
    push(lidarMap("a", 2 * S, {{1, 2}}));  // a replay that looped
    ASSERT_TRUE(clock->cycle());
    const std::vector<MergedCloud> out = emitted();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(out[1]).value, 2 * S);
    EXPECT_EQ(debug.log.count("[info] MultiLidarPL: Trackable time went back from 10000000000 to 2000000000 ns"), 1u);
}

TEST_F(MergeLoopTest, AFailedCycleIsDroppedAndTheLoopGoesOn) {
    throwOnce = true;
    push(lidarMap("a", 1 * S, {{1, 1}}));
    ASSERT_TRUE(clock->cycle());
    EXPECT_EQ(pipeline->failedCycles(), 1u);
    EXPECT_EQ(debug.log.count("[error] MultiLidarPL: A merge cycle failed and was dropped: consumer failed"), 1u);
    push(lidarMap("a", 2 * S, {{1, 2}}));
    ASSERT_TRUE(clock->cycle());
    EXPECT_EQ(emitted().size(), 1u);
}

TEST_F(MergeLoopTest, WarnsOnceForARunOfEquallyLateCycles) {
    work = std::chrono::milliseconds(250);
    const std::size_t blocks = clock->blocks();
    for (std::uint64_t i = 1; i <= 3; ++i) {
        push(lidarMap("a", i * S, {{1, 1}}));
        clock->tick();  // releases the first period's wait; a late cycle waits for the next map
        for (int tries = 0; tries < 2000 && emitted().size() < i; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(emitted().size(), i);
    }
    EXPECT_EQ(clock->blocks(), blocks) << "late: no cycle waited on the clock";
    EXPECT_EQ(debug.log.count("unable to process data at allotted frequency, late by 2 frames"), 1u);
}

TEST(MultiLidarPipelineTest, StopEndsALoopWaitingForANewerMap) {
    SettingsManager settings;
    auto clock = std::make_shared<StepClock>();
    auto pipeline = buildMerge(settings, clock);
    std::atomic<int> emissions{0};
    auto c = ytl::ScopedConnection(pipeline->combinedCloudSignal_.connect([&](MergedCloud) { ++emissions; }));
    pipeline->start();
    ASSERT_TRUE(clock->waitForBlocks(1));
    ASSERT_TRUE(pushAndStore(*pipeline, lidarMap("a", S, {{1, 1}})));
    ASSERT_TRUE(clock->cycle());  // merged, then waits out the period
    clock->tick();                // nothing newer: waits for a map, a period at most
    auto stopped = std::async(std::launch::async, [&] { pipeline->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(emissions.load(), 1);
}

// A combined cloud's stamp (in ms) and, per point, its world and reference positions.
std::vector<float> valuesOf(const MergedCloud& cloud) {
    std::vector<float> values{static_cast<float>(static_cast<const ytl::TimeStamp&>(cloud).value / MS)};
    const auto& world = cloud.getSlice<WorldPoint>();
    const auto& reference = cloud.getSlice<SensorPoint>();
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        values.insert(values.end(), {world[i].x, world[i].y, world[i].z, reference[i].x, reference[i].y});
    }
    return values;
}

// Random maps of three LiDARs (overlapping identifiers, rows older than their map, one LiDAR now and
// then more than a second behind) merged cycle by cycle; the combined clouds' points and stamps.
std::vector<std::vector<float>> mergeRandomMaps(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> position(-50.0f, 50.0f);
    std::uniform_real_distribution<float> speed(-3.0f, 3.0f);
    std::uniform_int_distribution<std::uint64_t> id(1, 60);
    std::uniform_int_distribution<std::uint64_t> age(0, 300 * MS);
    std::uniform_int_distribution<int> count(0, 40);
    SettingsManager settings;
    auto clock = std::make_shared<StepClock>();
    auto pipeline = buildFastMerge(settings, clock, 8);
    std::mutex mutex;
    std::vector<std::vector<float>> out;
    auto c = ytl::ScopedConnection(pipeline->combinedCloudSignal_.connect([&](MergedCloud cloud) {
        std::vector<float> values = valuesOf(cloud);
        std::lock_guard<std::mutex> lock(mutex);
        out.push_back(std::move(values));
    }));
    pipeline->start();
    EXPECT_TRUE(clock->waitForBlocks(1));
    for (std::uint64_t cycle = 1; cycle <= 6; ++cycle) {
        const std::uint64_t stamp = 10 * S + cycle * 100 * MS;
        for (const char* lidar : {"a", "b", "c"}) {
            const std::uint64_t mapStamp = (lidar[0] == 'c' && cycle % 3 == 0) ? stamp - 1500 * MS : stamp;
            Map map = mapOf(mapStamp, lidar);
            for (int r = count(random); r > 0; --r) {
                const float x = position(random);
                const std::uint64_t rowStamp = mapStamp - age(random);
                Row row = trackedRow(rowStamp, x, speed(random), pointsAt({WorldPoint(x, position(random), 1.0f)}));
                map.insert(TrackableID(id(random)), row);
            }
            EXPECT_TRUE(pushAndStore(*pipeline, std::move(map)));
        }
        EXPECT_TRUE(clock->cycle());
    }
    pipeline->stop();
    return out;
}

TEST(MultiLidarPipelineTest, MergesOnTheSchedulerExactlyAsOnOneThread) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<std::vector<float>> parallel = mergeRandomMaps(seed);
        std::vector<std::vector<float>> serial;
        {
            const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
            serial = mergeRandomMaps(seed);
        }
        ASSERT_EQ(parallel.size(), 6u) << "seed " << seed;
        EXPECT_EQ(parallel, serial) << "seed " << seed;
    }
}

// A merge loop whose combined clouds are collected.
struct CollectedMerge {
    explicit CollectedMerge(std::uint64_t capacity) : pipeline(buildFastMerge(settings, clock, capacity)) {
        connection = pipeline->combinedCloudSignal_.connect([this](MergedCloud cloud) {
            std::vector<float> values = valuesOf(cloud);
            std::lock_guard<std::mutex> lock(mutex);
            clouds.push_back(std::move(values));
        });
        pipeline->start();
    }
    ~CollectedMerge() { pipeline->stop(); }

    // Stores the maps and runs one cycle; the cycle's cloud, or nothing when there was none.
    std::vector<float> merge(const std::vector<Map>& maps) {
        for (const Map& map : maps) {
            if (!pushAndStore(*pipeline, map)) {
                return {};
            }
        }
        if (!clock->cycle()) {
            return {};
        }
        std::lock_guard<std::mutex> lock(mutex);
        return clouds.empty() ? std::vector<float>() : clouds.back();
    }

    SettingsManager settings;
    std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
    std::unique_ptr<MergePL> pipeline;
    ytl::ScopedConnection connection;
    std::mutex mutex;
    std::vector<std::vector<float>> clouds;
};

// The merged map and its rows' copies are kept from one cycle to the next and written over. Rows
// come and go between cycles (random identifiers, one LiDAR now and then more than a second
// behind; every other cycle keeps the identifiers of the one before with new rows), their point
// counts change, and most are older than their map; every cycle must give what a new pipeline
// gives for the same maps.
TEST(MultiLidarPipelineTest, EachCycleMergesAsIfNoEarlierCycleHadRun) {
    ChangingGroupMaps tables(11);
    CollectedMerge kept(8);
    ASSERT_TRUE(kept.clock->waitForBlocks(1));
    for (std::uint64_t cycle = 1; cycle <= 8; ++cycle) {
        const std::vector<Map> maps = tables.next(cycle);
        const std::vector<float> merged = kept.merge(maps);
        CollectedMerge fresh(8);
        ASSERT_TRUE(fresh.clock->waitForBlocks(1));
        const std::vector<float> expected = fresh.merge(maps);
        ASSERT_FALSE(expected.empty()) << "cycle " << cycle;
        EXPECT_EQ(merged, expected) << "cycle " << cycle;
    }
}

// Rows are copied and brought to the newest time in one pass under the maps' mutex: a row later
// than that time fails the pass part-way, on the loop thread or among the workers. The cycle is
// dropped with the synchronizer's error, and the next cycle, writing over the rows the failed one
// left behind, gives what a new pipeline gives.
TEST(MultiLidarPipelineTest, ARowLaterThanTheNewestMapDropsTheCycleAndTheNextMergesAfresh) {
    const std::vector<LateRowCase> cases = {
        {"a few rows, on the loop thread", 5},
        {"enough rows to share among the workers", 300},
    };
    for (const LateRowCase& c : cases) {
        DebugCapture debug;
        CollectedMerge kept(8);
        ASSERT_TRUE(kept.clock->waitForBlocks(1)) << c.name;
        const auto [failing, next] = lateRowMaps(c.rows);
        EXPECT_TRUE(kept.merge({failing}).empty()) << c.name;
        EXPECT_EQ(kept.pipeline->failedCycles(), 1u) << c.name;
        EXPECT_EQ(debug.log.count("[error] MultiLidarPL: A merge cycle failed and was dropped: Trackable inside "
                                  "trackable map slotted into synchronizer has timestamp later than the trackable "
                                  "map timestamp"),
                  1u)
            << c.name;
        const std::vector<float> merged = kept.merge({next});
        CollectedMerge fresh(8);
        ASSERT_TRUE(fresh.clock->waitForBlocks(1)) << c.name;
        const std::vector<float> expected = fresh.merge({next});
        ASSERT_EQ(expected.size(), 1 + 5 * c.rows) << c.name;
        EXPECT_EQ(merged, expected) << c.name;
    }
}

TEST(MultiLidarPipelineTest, StopEndsALoopBlockedOnAPausedClock) {
    SettingsManager settings;
    auto clock = std::make_shared<StepClock>();  // never ticked: a paused replay
    auto pipeline = buildMerge(settings, clock);
    int emissions = 0;
    auto c = ytl::ScopedConnection(pipeline->combinedCloudSignal_.connect([&emissions](MergedCloud) { ++emissions; }));
    pipeline->start();
    ASSERT_TRUE(clock->waitForBlocks(1));
    auto stopped = std::async(std::launch::async, [&] { pipeline->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    pipeline->slot(lidarMap("a", S, {{1, 1}}));  // dropped after stop
    pipeline->start();                           // refused after stop
    EXPECT_EQ(emissions, 0);
    EXPECT_TRUE(pipeline->latestStamps().empty());
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
