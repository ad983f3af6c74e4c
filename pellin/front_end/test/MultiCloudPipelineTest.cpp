/*
 * Drives the combining loop of MultiCloudPipeline tick by tick through a StepClock. In the
 * fixture, push() hands one LiDAR's cloud to slotClouds and waits until its stamp is stored,
 * next() runs one clock cycle, and the connected callback collects the emitted clouds under a
 * mutex. A test may go on only once the loop is blocked on the clock, so setup() is followed by
 * waitForBlocks(1). Two further tests build their own pipeline, for stopping and for a ready-made
 * settings record.
 */
#include <pellin/front_end/MultiCloudPipeline.h>

#include "FrontEndTestClouds.h"
#include "CloudXs.h"
#include "StepClock.h"

#include <settings_manager/SettingsManager.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace varnello::pellin::modules::testing {
namespace {

using Combining = MultiCloudPipeline<WorldPoint>;
using Combined = Combining::Cloud;
constexpr std::uint64_t SECOND = 1000000000;

// Each x also becomes the intensity, so a point can be traced through the combination. SensorCart
// gets -1 throughout, which lets a test see that the combination replaced it. Two values give the
// dimensions 2 x 1, none give 0 x 0.
Combined foreground(std::uint64_t stamp, const std::vector<float>& xs) {
    ytl::SoA<WorldPoint, SensorCart, K7Polar, PointIntensity> layout;
    for (const float x : xs) {
        layout.push_back(WorldPoint(x, 0, 0), SensorCart(-1, -1, -1), K7Polar(x, 0, 0), PointIntensity(x));
    }
    return Combined(CloudMeta(ytl::Dim<2, 0>(xs.size(), xs.empty() ? 0 : 1), ytl::SensorID("ignored"), ytl::Sequence(0),
                              ytl::TimeStamp(stamp)),
                    layout);
}

class CombineLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.set<bool>("MultiCloudPipeline.enabled", true);
        pipeline = std::make_unique<Combining>(settings, 2, clock);
        // Connected before setup() starts the loop, so the first emitted cloud is already
        // collected. Advancing the clock in here makes the tick appear to take as long as work
        // says.
        connection = pipeline->connectCloud([this](Combined cloud) {
            clock->advance(work);
            work = Clock::Duration(0);  // only the first tick is late
            std::lock_guard<std::mutex> lock(mutex);
            clouds.push_back(std::move(cloud));
        });
        pipeline->setup("multi");
        ASSERT_TRUE(clock->waitForBlocks(1));
    }
    // The mutex and the clouds are declared after the pipeline and so destroyed before it; the
    // loop must have ended by then, as its callback uses both.
    void TearDown() override { pipeline->stop(); }

    // Returns once latestStamps() shows this cloud's stamp, after at most 2000 sleeps of 1 ms.
    // Each push for a LiDAR needs a new stamp: with a repeated one the wait would end on the older
    // cloud.
    void push(const std::string& lidar, Combined cloud) {
        // Read before the cloud is moved away.
        const std::uint64_t stamp = static_cast<const ytl::TimeStamp&>(cloud).value;
        pipeline->slotClouds({lidar, std::move(cloud)});
        const auto stored = [&] {
            const auto stamps = pipeline->latestStamps();
            return stamps.count(lidar) > 0 && stamps.at(lidar) == stamp;
        };
        for (int i = 0; i < 2000 && !stored(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(stored());
    }
    // Gives the newest cloud collected so far, so a tick that emits nothing returns the previous
    // one again; the sequence number tells them apart.
    Combined next() {
        EXPECT_TRUE(clock->cycle());
        std::lock_guard<std::mutex> lock(mutex);
        return clouds.empty() ? Combined() : clouds.back();
    }

    DebugCapture debug;
    SettingsManager settings;
    std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
    std::unique_ptr<Combining> pipeline;
    ytl::ScopedConnection connection;
    std::mutex mutex;
    std::vector<Combined> clouds;
    Clock::Duration work{0};
};

TEST_F(CombineLoopTest, WithoutCloudsItWaitsWholePeriods) {
    EXPECT_TRUE(pipeline->enabled());
    EXPECT_EQ(clock->lastRequest(), std::chrono::milliseconds(100));
    ASSERT_TRUE(clock->cycle());
    EXPECT_EQ(clock->lastRequest(), std::chrono::milliseconds(100));
    // One line from the tick before the first wait, one from the cycle above.
    EXPECT_GE(debug.log.count("have not yet received a cloud from a single-LiDAR pipeline"), 2u);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(clouds.empty());
}

TEST_F(CombineLoopTest, ConcatenatesRecentCloudsInNameOrder) {
    // 'b' arrives first and is 0.8 s newer than 'a': still recent enough to combine, with the
    // order set by name and the stamp taken from the newer cloud.
    push("b", foreground(5 * SECOND + 800000000, {3}));
    push("a", foreground(5 * SECOND, {1, 2}));
    Combined cloud = next();
    EXPECT_EQ(xsOf(cloud), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(cloud.getSlice<SensorCart>()[0].x, 1.0f) << "both position columns hold target-frame positions";
    EXPECT_EQ(cloud.getSlice<PointIntensity>()[2].intensity, 3.0f);
    EXPECT_EQ((static_cast<const ytl::Dim<2, 0>&>(cloud)), (ytl::Dim<2, 0>(3, 1)));
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(cloud)), "multi");
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(cloud).value, 5 * SECOND + 800000000);
    EXPECT_EQ(static_cast<const ytl::Sequence&>(cloud).value, 0u);
    // Silent LiDARs: the same combination again, with the next sequence number.
    cloud = next();
    EXPECT_EQ(xsOf(cloud), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(static_cast<const ytl::Sequence&>(cloud).value, 1u);
    push("B", foreground(6 * SECOND, {0}));  // byte order: "B" before "a"
    push("b", foreground(6 * SECOND + 1, {4}));
    cloud = next();
    EXPECT_EQ(xsOf(cloud), (std::vector<float>{0, 4})) << "'a' is one second and 1 ns behind";
    EXPECT_TRUE(debug.log.contains("have not received data from 'a' for more than one second."));
}

TEST_F(CombineLoopTest, EmptyCloudsGiveAnEmptyCombination) {
    push("a", foreground(SECOND, {}));
    const Combined cloud = next();
    EXPECT_EQ(cloud.size(), 0u);
    EXPECT_EQ((static_cast<const ytl::Dim<2, 0>&>(cloud)), (ytl::Dim<2, 0>(0, 0)));
}

TEST_F(CombineLoopTest, ALateTickSaysHowLateAndDoesNotWait) {
    // Set while the loop is blocked, before the cycle that runs the callback. 250 ms hold two
    // whole periods of 100 ms, hence the 2 frames in the text.
    work = std::chrono::milliseconds(250);
    push("a", foreground(SECOND, {1}));
    next();
    EXPECT_EQ(debug.log.count("unable to process data at allotted frequency, late by 2 frames"), 1u);
}

TEST(MultiCloudPipelineTest, StopEndsALoopBlockedOnAPausedClockAndDropsLaterInput) {
    SettingsManager settings;
    settings.set<int>("TrackerPipeline.frequency", 3);
    auto clock = std::make_shared<StepClock>();
    Combining pipeline(settings, 1, clock);
    EXPECT_FALSE(pipeline.enabled());
    EXPECT_EQ(pipeline.periodMs(), 333);
    pipeline.setup("multi");
    ASSERT_TRUE(clock->waitForBlocks(1));
    // Nothing moves the clock from here on, so stop() itself has to end the loop's wait.
    auto stopped = std::async(std::launch::async, [&] { pipeline.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(pipeline.cloud_signal_.connectionCount(), 0);
    // Neither the push nor start() brings a stopped pipeline back: no stamp is stored.
    pipeline.slotClouds({"a", foreground(SECOND, {1})});
    pipeline.start();
    EXPECT_TRUE(pipeline.latestStamps().empty());
}

TEST(MultiCloudPipelineTest, TakesASettingsRecordAsItIs) {
    MultiCloudSettings settings;
    settings.enabled = true;
    settings.loop.frequency = 4;
    Combining pipeline(settings, 1, std::make_shared<StepClock>());
    EXPECT_TRUE(pipeline.enabled());
    // 1000 / 4 = 250 ms, taken from the record without a SettingsManager.
    EXPECT_EQ(pipeline.periodMs(), 250);
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
