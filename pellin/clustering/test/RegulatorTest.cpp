#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <pellin/clustering/Regulator.h>
#include <ytl/Compound.h>
#include <ytl/CompoundMap.h>
#include <ytl/Meta.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using IntMap = ytl::Meta<ytl::Compound<ytl::TimeStamp, ytl::SensorID>, ytl::CompoundMap<int, int>>;
using Regulator = modules::Regulator<IntMap>;

// A clock whose waits end only when the test releases a tick, so that every cycle of the loop
// is under the test's control. Counts the waits begun.
class StepClock : public Clock {
public:
    void block(const Duration&) const override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++blocks_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return permits_ > 0 || shutdown_; });
        if (permits_ > 0) {
            --permits_;
        }
    }
    TimePoint currentTime() const override { return TimePoint(); }

    // Waits (bounded) until the loop has begun `count` waits in all.
    bool waitForBlocks(int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return blocks_ >= count; });
    }
    void tick() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++permits_;
        changed_.notify_all();
    }
    void shutdown() {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int blocks_ = 0;
    mutable int permits_ = 0;
    bool shutdown_ = false;
};

IntMap makeMap(std::initializer_list<int> keys, std::uint64_t stamp = 1) {
    IntMap map(ytl::Compound<ytl::TimeStamp, ytl::SensorID>(ytl::TimeStamp(stamp), ytl::SensorID("l")));
    for (int key : keys) {
        map.insert(key, ytl::Compound<int>(key * 10));
    }
    return map;
}

class RegulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        regulator = std::make_unique<Regulator>(100'000'000, clock);
        regulator->connect([this](IntMap map) {
            std::vector<int> keys;
            for (const auto& row : map) {
                keys.push_back(row.first);
            }
            std::lock_guard<std::mutex> lock(mutex);
            emitted.push_back(keys);
        });
    }
    void TearDown() override {
        clock->shutdown();
        regulator.reset();
    }
    std::vector<std::vector<int>> emissions() {
        std::lock_guard<std::mutex> lock(mutex);
        return emitted;
    }
    // Lets one cycle run and waits until it has ended (its wait has begun).
    void cycle(int& blocks) {
        clock->tick();
        ASSERT_TRUE(clock->waitForBlocks(++blocks));
    }

    std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
    std::unique_ptr<Regulator> regulator;
    std::mutex mutex;
    std::vector<std::vector<int>> emitted;
};

TEST_F(RegulatorTest, EmitsTheNewestMapOncePerTick) {
    regulator->start();
    int blocks = 1;
    ASSERT_TRUE(clock->waitForBlocks(blocks));
    regulator->slot(makeMap({1}));
    regulator->slot(makeMap({2}));
    regulator->slot(makeMap({3}));
    cycle(blocks);
    EXPECT_EQ(emissions(), (std::vector<std::vector<int>>{{3}}));
    cycle(blocks);
    cycle(blocks);
    EXPECT_EQ(emissions().size(), 1u);
}

TEST_F(RegulatorTest, MergeFunctionFoldsMapsBetweenTicks) {
    regulator->setMergeFunction([](IntMap& incoming, IntMap& held) {
        for (const auto& row : incoming) {
            held.insert(row.first, row.second);
        }
    });
    regulator->start();
    int blocks = 1;
    ASSERT_TRUE(clock->waitForBlocks(blocks));
    regulator->slot(makeMap({5}));
    regulator->slot(makeMap({1, 5}));
    regulator->slot(makeMap({9}));
    cycle(blocks);
    cycle(blocks);
    EXPECT_EQ(emissions(), (std::vector<std::vector<int>>{{1, 5, 9}}));
}

TEST_F(RegulatorTest, FirstMapStartsTheLoopAndIsEmitted) {
    regulator->slot(makeMap({4}));
    int blocks = 1;
    ASSERT_TRUE(clock->waitForBlocks(blocks));
    if (emissions().empty()) {
        cycle(blocks);  // the map arrived after the first cycle had looked
    }
    EXPECT_EQ(emissions(), (std::vector<std::vector<int>>{{4}}));
}

TEST_F(RegulatorTest, NothingFedNothingEmitted) {
    regulator->start();
    int blocks = 1;
    ASSERT_TRUE(clock->waitForBlocks(blocks));
    for (int i = 0; i < 3; ++i) {
        cycle(blocks);
    }
    EXPECT_TRUE(emissions().empty());
}

TEST_F(RegulatorTest, FailingConsumerDoesNotEndTheOutput) {
    LogCapture log;
    bool fail = true;
    regulator->connect([&fail](IntMap) {
        if (fail) {
            fail = false;
            throw std::runtime_error("consumer broke");
        }
    });
    regulator->start();
    int blocks = 1;
    ASSERT_TRUE(clock->waitForBlocks(blocks));
    regulator->slot(makeMap({1}));
    cycle(blocks);
    regulator->slot(makeMap({2}));
    cycle(blocks);
    EXPECT_EQ(emissions(), (std::vector<std::vector<int>>{{1}, {2}}));
    EXPECT_TRUE(log.contains("consumer broke"));
}

TEST_F(RegulatorTest, StoppedRegulatorAcceptsButEmitsNothing) {
    regulator->stop();
    regulator->slot(makeMap({1}));
    regulator->start();
    // A restarted loop would begin waiting on the clock at once and emit the map at the tick.
    clock->tick();
    EXPECT_FALSE(clock->waitForBlocks(1, std::chrono::milliseconds(500)));
    EXPECT_TRUE(emissions().empty());
}

TEST_F(RegulatorTest, ConsumerHandingInAMapDoesNotHoldUpStop) {
    std::promise<void> delivering;
    regulator->connect([&](IntMap) {
        delivering.set_value();
        // Long enough for stop to be waiting for the loop when the map comes in.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        regulator->slot(makeMap({7}));
    });
    regulator->start();
    ASSERT_TRUE(clock->waitForBlocks(1));
    regulator->slot(makeMap({1}));
    clock->tick();
    ASSERT_EQ(delivering.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    regulator->stop();
    EXPECT_EQ(emissions(), (std::vector<std::vector<int>>{{1}}));
}

// Hands one map to a regulator on a real clock and waits (bounded) for its emission. The
// consumer shares what it signals, as it stays connected after this returns.
bool emitsTheFirstMap(Regulator& regulator) {
    auto emitted = std::make_shared<std::promise<void>>();
    std::future<void> first = emitted->get_future();
    regulator.connect([emitted, done = false](IntMap) mutable {
        if (!std::exchange(done, true)) {
            emitted->set_value();
        }
    });
    regulator.slot(makeMap({1}));
    return first.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// Every worker of the task scheduler is held by a waiting task; the regulator must still emit.
TEST(RegulatorOwnClockTest, BusyPoolWorkersDoNotHoldUpTheOutput) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    tbb::task_group busy;
    for (int i = 0; i < tbb::this_task_arena::max_concurrency(); ++i) {
        busy.run([released] { released.wait(); });
    }
    {
        Regulator regulator(1'000'000, nullptr);
        EXPECT_TRUE(emitsTheFirstMap(regulator));
    }
    release.set_value();
    busy.wait();
}

TEST(RegulatorOwnClockTest, NullClockGivesARealClock) {
    Regulator regulator(1'000'000, nullptr);
    EXPECT_TRUE(emitsTheFirstMap(regulator));
}

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
