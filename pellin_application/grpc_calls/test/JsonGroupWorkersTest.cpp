// The group workers of the JSON commands: a job that waits holds only its own group, a group's
// jobs keep their order, and the bound refuses a job of a full group instead of dropping one.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>

#include "json/JsonGroupWorkers.h"

namespace {

using varnello::pellin::grpc_server::json::JsonGroupWorkers;

constexpr auto BOUND_WAIT = std::chrono::seconds(20);

Logger workersLogger() { return LoggingManager::getInstance().getLogger("JsonGroupWorkersTest"); }

/// A job that waits until the gate opens (bounded), as a command whose camera never answers.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    std::function<void()> job() {
        const std::shared_future<void> wait = open;
        return [wait] { wait.wait_for(BOUND_WAIT); };
    }
};

TEST(JsonGroupWorkersTest, GroupsShareAWorkerOnlyWithoutACommandServer) {
    struct Case {
        const char* name;
        const char* group;
        const char* sameWorkerAs;
        bool same;
    };
    const Case cases[] = {
        {"served groups differ", "PTZ", "RULES", false},
        {"counter lines apart from rules", "COUNTERLINE", "RULES", false},
        {"simplified settings apart from PTZ", "SIMPLIFIED_SETTINGS", "PTZ", false},
        {"unknown groups share one", "RULEZ", "SENSORS", true},
        {"an unknown group is not PTZ's", "ptz", "PTZ", false},
        {"the empty group among the unknown", "", "SENSORS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(JsonGroupWorkers::workerOf(c.group), JsonGroupWorkers::WORKER_COUNT);
        EXPECT_EQ(JsonGroupWorkers::workerOf(c.group) == JsonGroupWorkers::workerOf(c.sameWorkerAs), c.same);
    }
}

TEST(JsonGroupWorkersTest, AWaitingJobHoldsOnlyItsOwnGroup) {
    JsonGroupWorkers workers(workersLogger());
    Gate camera;
    ASSERT_TRUE(workers.post("PTZ", camera.job()));
    std::promise<void> rulesRan;
    std::promise<void> laterPtzRan;
    ASSERT_TRUE(workers.post("RULES", [&] { rulesRan.set_value(); }));
    ASSERT_TRUE(workers.post("PTZ", [&] { laterPtzRan.set_value(); }));
    auto rules = rulesRan.get_future();
    auto laterPtz = laterPtzRan.get_future();
    EXPECT_EQ(rules.wait_for(BOUND_WAIT), std::future_status::ready);
    EXPECT_EQ(laterPtz.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // behind the camera
    camera.opened.set_value();
    EXPECT_EQ(laterPtz.wait_for(BOUND_WAIT), std::future_status::ready);
}

TEST(JsonGroupWorkersTest, AGroupsJobsRunInArrivalOrderAndSurviveAFailure) {
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> last;
    {
        JsonGroupWorkers workers(workersLogger());
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(workers.post("COUNTERLINE", [&, i] {
                const std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }));
            if (i == 2) {
                ASSERT_TRUE(workers.post("COUNTERLINE", [] { throw std::runtime_error("a failing server"); }));
            }
        }
        ASSERT_TRUE(workers.post("COUNTERLINE", [&] { last.set_value(); }));
        ASSERT_EQ(last.get_future().wait_for(BOUND_WAIT), std::future_status::ready);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(JsonGroupWorkersTest, TheBoundRefusesAJobOfAFullGroupOnly) {
    Gate camera;
    auto dropped = std::make_shared<int>(0);
    std::promise<void> started;
    {
        JsonGroupWorkers workers(workersLogger(), 2);
        const std::shared_future<void> open = camera.open;
        ASSERT_TRUE(workers.post("PTZ", [&started, open] {
            started.set_value();
            open.wait_for(BOUND_WAIT);
        }));
        ASSERT_EQ(started.get_future().wait_for(BOUND_WAIT), std::future_status::ready);
        // Two may wait behind the running one; the third is refused, another group is not.
        EXPECT_TRUE(workers.post("PTZ", [dropped] { ++*dropped; }));
        EXPECT_TRUE(workers.post("PTZ", [dropped] { ++*dropped; }));
        EXPECT_FALSE(workers.post("PTZ", [dropped] { ++*dropped; }));
        std::promise<void> rulesRan;
        EXPECT_TRUE(workers.post("RULES", [&] { rulesRan.set_value(); }));
        EXPECT_EQ(rulesRan.get_future().wait_for(BOUND_WAIT), std::future_status::ready);
        EXPECT_EQ(dropped.use_count(), 3);  // the two waiting jobs hold it
        camera.opened.set_value();
    }
    EXPECT_EQ(dropped.use_count(), 1);  // every job, run or dropped by the stop, is released
}

}  // namespace
