#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <clock/SimulationClock.h>
#include <localization/BlobModels.h>
#include <localization/StateEstimator.h>
#include <localization/StateEstimatorInterface.h>
#include <settings_manager/SettingsManager.h>

#include "EstimationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

using namespace test;

constexpr Nanoseconds MS = 1000000;

std::unique_ptr<StateEstimator> blobEstimator() {
    return std::make_unique<StateEstimator>(
        gaussianOf(zeros(6), diagonal(6, 1.0)),
        std::make_unique<BlobSystemModelPDF>(gaussianOf(zeros(6), diagonal(6, 0.0))),
        std::make_unique<BlobMeasurementModelPDF>());
}

std::shared_ptr<StampedGaussian> position(Nanoseconds stamp, double x, unsigned int size = 3) {
    auto mean = zeros(size);
    mean(1) = x;
    return std::make_shared<StampedGaussian>(stamp, gaussianOf(mean, diagonal(size, 1.0)));
}

/// Runs the interface on a paused simulation clock that only the test moves,
/// so every step of its loops happens because the test let time pass.
class StateEstimatorInterfaceTest : public ::testing::Test {
protected:
    StateEstimatorInterfaceTest()
        : clock(std::make_shared<SimulationClock>()),
          estimatorInterface(blobEstimator(), clock, StateEstimatorInterface::Settings{0, 0.002}) {
        estimatorInterface.connect([this](StampedGaussian state) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(state.distribution.ExpectedValueGet()(1));
            condition.notify_all();
        });
    }

    /// Advances the clock in small steps until the predicate holds (or a
    /// generous safety limit passes, which fails the test).
    bool driveUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (done()) {
                    return true;
                }
            }
            clock->advance(std::chrono::milliseconds(1));
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait_for(lock, std::chrono::milliseconds(1));
        }
        return false;
    }

    std::shared_ptr<SimulationClock> clock;
    StateEstimatorInterface estimatorInterface;
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<double> received;
};

// Prior 0 with P = I, R = I: a measurement at x is published as about x / 2.
TEST_F(StateEstimatorInterfaceTest, KeepsTheNewestWaitingMeasurementAndPublishesItsCorrection) {
    estimatorInterface.enqueueMeasurement(position(100 * MS, 2.0));
    estimatorInterface.enqueueMeasurement(position(90 * MS, 18.0));
    estimatorInterface.start();
    ASSERT_TRUE(driveUntil([this] { return !received.empty(); }));
    estimatorInterface.stop();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NEAR(received.front(), 1.0, 0.01);
}

TEST_F(StateEstimatorInterfaceTest, StopEndsWaitsOnAPausedClock) {
    estimatorInterface.start();
    estimatorInterface.enqueueMeasurement(position(100 * MS, 2.0));
    // Let the correction happen, then leave the clock standing: both loops
    // wait on it, and stop must still end them.
    ASSERT_TRUE(driveUntil([this] { return !received.empty(); }));
    estimatorInterface.stop();
    EXPECT_FALSE(estimatorInterface.running());
    estimatorInterface.stop();
}

// The clock's owner releases every wait on it with a block limit: the loops
// then run on although the paused clock never moves, each prediction a step
// of zero at the first measurement's time.
TEST_F(StateEstimatorInterfaceTest, BlockLimitReleasesWaitsOnAPausedClock) {
    clock->limitBlocks(std::chrono::milliseconds(1));
    estimatorInterface.start();
    estimatorInterface.enqueueMeasurement(position(100 * MS, 2.0));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(condition.wait_for(lock, std::chrono::seconds(30), [this] { return received.size() >= 3; }));
        EXPECT_NEAR(received.back(), 1.0, 1e-9);
    }
    // The correction thread's wait after its first correction ends as well.
    estimatorInterface.enqueueMeasurement(position(100 * MS, 2.0 + 1.5));
    std::unique_lock<std::mutex> lock(mutex);
    // A second measurement 3.5 from P = 1/2, R = 1: 1 + (3.5 - 1) / 3.
    EXPECT_TRUE(condition.wait_for(lock, std::chrono::seconds(30),
                                   [this] { return std::abs(received.back() - (1.0 + 2.5 / 3.0)) < 1e-9; }));
    lock.unlock();
    estimatorInterface.stop();
}

TEST_F(StateEstimatorInterfaceTest, FailingCorrectionIsLoggedAndTheNextOneApplies) {
    estimatorInterface.start();
    // A measurement of the wrong size makes the estimator throw on the correction thread.
    estimatorInterface.enqueueMeasurement(position(100 * MS, 50.0, 2));
    ASSERT_TRUE(driveUntil([this] { return !received.empty(); }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_NEAR(received.back(), 0.0, 1e-12);
    }
    // Stamped ahead of the clock: under load the first drive may have run well past 100 ms, and a
    // measurement older than the estimate would be refused as too late.
    const Nanoseconds next = static_cast<Nanoseconds>(clock->getSimulationDuration().count()) + 100 * MS;
    estimatorInterface.enqueueMeasurement(position(next, 2.0));
    ASSERT_TRUE(driveUntil([this] { return !received.empty() && received.back() > 0.5; }));
    estimatorInterface.stop();
}

TEST_F(StateEstimatorInterfaceTest, FailingSubscriberDoesNotEndThePublishing) {
    bool thrown = false;
    estimatorInterface.connect([&thrown](StampedGaussian) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("subscriber failure");
        }
    });
    estimatorInterface.start();
    estimatorInterface.enqueueMeasurement(position(100 * MS, 2.0));
    ASSERT_TRUE(driveUntil([this] { return received.size() >= 3; }));
    estimatorInterface.stop();
    EXPECT_TRUE(thrown);
}

TEST_F(StateEstimatorInterfaceTest, PublishesAgainAfterStopAndStart) {
    estimatorInterface.start();
    estimatorInterface.enqueueMeasurement(position(100 * MS, 2.0));
    ASSERT_TRUE(driveUntil([this] { return !received.empty(); }));
    estimatorInterface.stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        received.clear();
    }
    // Given while stopped, it waits for the next start.
    estimatorInterface.enqueueMeasurement(position(100 * MS, 2.0));
    estimatorInterface.start();
    EXPECT_TRUE(estimatorInterface.running());
    ASSERT_TRUE(driveUntil([this] { return !received.empty(); }));
    estimatorInterface.stop();
}

TEST(StateEstimatorInterfaceSettings, InvalidValuesAreRefused) {
    struct Case {
        std::string queueSize, samplePeriod;
        std::int32_t expectedQueueSize;
        double expectedPeriod;
    };
    const std::vector<Case> cases = {
        {"2", "0.02", 2, 0.02},
        {"-1", "-0.5", 0, 0.008},
        {"0", "0", 0, 0.0},
    };
    for (const auto& c : cases) {
        SettingsManager settings;
        settings.set<std::string>("maxStateQueueSize", c.queueSize);
        settings.set<std::string>("samplePeriod", c.samplePeriod);
        StateEstimatorInterface estimatorInterface(blobEstimator(), std::make_shared<SimulationClock>(), settings);
        EXPECT_EQ(estimatorInterface.settings().maxStateQueueSize, c.expectedQueueSize) << c.queueSize;
        EXPECT_EQ(estimatorInterface.settings().samplePeriod, c.expectedPeriod) << c.samplePeriod;
    }
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
