/*
 * Checks that a localization built on one fixed transform emits poses and states paced by a
 * simulated clock. The tests connect a Stamps recorder before start, advance the clock, and wait
 * in real time for the emissions, which may arrive on another thread, so a mutex guards the
 * record. Stop is bounded in time, so a wait on a standing clock shows up as a failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <clock/SimulationClock.h>
#include <localization/StaticLocalization.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/Utf8.h>

#include "LocalizationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

using namespace std::chrono_literals;

// Places the vehicle at (1, 2, 3) without rotation; the first test finds the 3 again as the z of
// the emitted position.
std::shared_ptr<TransformManager> transformsWithStaticVehicle() {
    auto transforms = std::make_shared<TransformManager>();
    transforms->setTransform(fromUtf8("static_vehicle"), fromUtf8("world"),
                             Pose(Eigen::Vector3f(1, 2, 3), Eigen::Quaternionf::Identity(), 0), 0);
    return transforms;
}

std::shared_ptr<SimulationClock> pausedClock(bool withEpoch = true) {
    auto clock = std::make_shared<SimulationClock>();
    clock->start(true);
    if (withEpoch) {
        // Ties the clock's present time to the initial epoch, so that the first emission carries
        // stamp 0. Without an epoch the localization skips its emission.
        clock->setEpoch(Clock::INITIAL_EPOCH, clock->currentTime());
    }
    return clock;
}

// The stamps the localization emitted, read from any thread.
struct Stamps {
    std::mutex mutex;
    std::vector<std::int64_t> poses;
    std::vector<VehicleState> states;

    // The slots keep a pointer to this object, so it must outlive the emitting; the tests stop the
    // localization before they end.
    void connect(StaticLocalization& localization) {
        localization.connectPose([this](Pose p) {
            std::lock_guard<std::mutex> lock(mutex);
            poses.push_back(p.stamp());
        });
        localization.connectState([this](VehicleState s) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(s);
        });
    }
    // Waits (at most five seconds) until `count` states have arrived.
    bool waitFor(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Polls against the steady clock because the simulated one may stand still. The lock is
        // released before the sleep so that the slots can append meanwhile.
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (states.size() >= count) {
                    return true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return states.size();
    }
};

// Stop must return within seconds even while the clock stands still.
void stopBounded(StaticLocalization& localization) {
    // Stop runs on a thread of its own so that the wait can time out. A failed assertion returns
    // from this helper only, not from the calling test.
    auto stopped = std::async(std::launch::async, [&localization] { localization.stop(); });
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "stop hung on a paused clock";
}

TEST(StaticLocalizationTest, EmitsEveryPeriodOfClockTimeAndStopsOnAPausedClock) {
    SettingsManager settings = testing::settingsOf({});
    auto clock = pausedClock();
    StaticLocalization localization(settings, clock, transformsWithStaticVehicle());
    EXPECT_EQ(localization.rate(), 25);
    Stamps stamps;
    stamps.connect(localization);
    localization.start();
    localization.start();  // a second start changes nothing
    // The first state is awaited before the clock moves; otherwise the first emission could
    // already see 40 ms instead of 0.
    ASSERT_TRUE(stamps.waitFor(1));
    clock->advance(std::chrono::milliseconds(40));
    ASSERT_TRUE(stamps.waitFor(2));
    clock->advance(std::chrono::milliseconds(40));
    ASSERT_TRUE(stamps.waitFor(3));
    stopBounded(localization);
    std::lock_guard<std::mutex> lock(stamps.mutex);
    ASSERT_GE(stamps.states.size(), 3u);
    EXPECT_EQ(stamps.states[0].timestamp, 0u);
    // At rate 25 a period is 1000 / 25 = 40 ms, which is 40000000 ns, and the second advance
    // doubles it.
    EXPECT_EQ(stamps.states[1].timestamp, 40000000u);
    EXPECT_EQ(stamps.states[2].timestamp, 80000000u);
    EXPECT_EQ(stamps.poses[1], 40000000);
    const VehicleState& s = stamps.states[0];
    ASSERT_TRUE(s.position);
    EXPECT_DOUBLE_EQ(s.position->mean.z(), 3.0);
    EXPECT_TRUE(s.position->covariance.isZero());
    ASSERT_TRUE(s.orientation);
    EXPECT_DOUBLE_EQ(s.orientation->mean[0], 1.0);
    EXPECT_FALSE(s.velocity);
    EXPECT_FALSE(s.angularVelocity);
}

TEST(StaticLocalizationTest, ASlowSlotIsFollowedAtOnce) {
    SettingsManager settings = testing::settingsOf({});
    auto clock = pausedClock();
    StaticLocalization localization(settings, clock, transformsWithStaticVehicle());
    Stamps stamps;
    stamps.connect(localization);
    // The slot itself moves the clock past a whole period: the next emission must not wait.
    localization.connectPose([&clock](Pose p) {
        // Only the first emission has stamp 0, so the clock jumps once, by 50 ms against a period
        // of 40 ms. Nothing else moves it, so the second state needs no further advance.
        if (p.stamp() == 0) {
            clock->advance(std::chrono::milliseconds(50));
        }
    });
    localization.start();
    ASSERT_TRUE(stamps.waitFor(2));
    stopBounded(localization);
    localization.start();  // a stopped localization starts again
    // The clock still stands at 50 ms, so a restart has to emit without waiting for another
    // period.
    ASSERT_TRUE(stamps.waitFor(3));
    stopBounded(localization);
}

TEST(StaticLocalizationTest, AMissingEpochIsLoggedOnceAndNothingEmitted) {
    ScopedLogCapture log;
    SettingsManager settings = testing::settingsOf({});
    auto clock = std::make_shared<SimulationClock>();
    // This clock runs but has no epoch, so periods keep passing and a repeated message would raise
    // the count above 1.
    clock->start(false);
    StaticLocalization localization(settings, clock, transformsWithStaticVehicle());
    Stamps stamps;
    stamps.connect(localization);
    localization.start();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!log.contains("Static localization skips its emission") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(100ms);  // several periods of a running clock
    stopBounded(localization);
    EXPECT_EQ(stamps.count(), 0u);
    EXPECT_EQ(log.count("Static localization skips its emission"), 1u);
}

TEST(StaticLocalizationTest, ConstructionFailuresAndRate) {
    ScopedLogCapture log;
    SettingsManager settings = testing::settingsOf({});
    auto clock = pausedClock();
    try {
        StaticLocalization(settings, clock, nullptr);
        FAIL() << "no transform manager accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Static localization requires a transform manager");
    }
    std::string const missing = "Static localization requires a transformation from 'static_vehicle' frame to 'world'";
    try {
        StaticLocalization(settings, clock, std::make_shared<TransformManager>());
        FAIL() << "no transform accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), missing);
    }
    EXPECT_TRUE(log.containsAll({"[error]", missing}));
    // Zero and negative rates do not fail construction: both fall back to 25 and leave a message
    // in the log.
    for (int rate : {0, -3}) {
        boost::property_tree::ptree tree;
        tree.put("rate", rate);
        SettingsManager rated = testing::settingsOf(tree);
        StaticLocalization localization(rated, clock, transformsWithStaticVehicle());
        EXPECT_EQ(localization.rate(), 25);
    }
    EXPECT_TRUE(log.contains("is not positive; using 25"));
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
