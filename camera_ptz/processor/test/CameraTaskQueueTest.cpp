// The camera-task worker against a clock of the test's own: due order, refusals while stopped, the
// delayed queue's pulse, failures of a task, and a worker that sleeps until the earliest due time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/processor/CameraTaskQueue.h>
#include <logging_manager/testing/LogCapture.h>

#include "TestClock.h"

using namespace ptz_camera;
using ptz_test::TestClock;
using namespace std::chrono_literals;

namespace {

// What the worker did, in order; the test waits on it with a bound.
struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
    std::atomic<int> destroyed{0};

    // The entry is added under the mutex, and the waiting test is notified after the mutex is
    // released, so it can take it at once.
    void add(const std::string& entry) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            entries.push_back(entry);
        }
        changed.notify_all();
    }
    // Waits for at least this many entries and returns false after 10 s of real time, so a stuck
    // worker fails the test instead of hanging it.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return entries.size() >= count; });
    }
    std::vector<std::string> copy() {
        const std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

// A task that uses its ip field as its name and writes it to the journal when run. It holds a
// reference, so the journal must outlive every task, including those still queued.
struct NamedTask : CameraTask {
    NamedTask(std::string name, Journal& journal) : journal(journal) { ip = std::move(name); }
    // Counts refused, dropped and finished tasks alike. The counter is atomic because tasks are
    // destroyed on the worker as well as on the test's thread.
    ~NamedTask() override { ++journal.destroyed; }
    void execute(CameraTaskHost&) override { run(); }
    void run() {
        // Throws before the journal is touched, so a failed task leaves no entry.
        if (ip == "throws") {
            throw std::runtime_error("camera gone");
        }
        journal.add(ip);
    }
    Journal& journal;
};

class CameraTaskQueueTest : public ::testing::Test {
protected:
    // The log capture is one shared instance, so lines from an earlier test could otherwise
    // satisfy logged().
    void SetUp() override { LogCapture::instance().clear(); }

    std::unique_ptr<CameraTask> task(const std::string& name) { return std::make_unique<NamedTask>(name, journal); }
    CameraTaskQueue::TimePoint at(std::chrono::milliseconds offset) { return clock.read() + offset; }
    bool logged(const std::string& level, const std::string& logger, const std::string& text) {
        for (const std::string& message : LogCapture::instance().messagesOf(level, logger)) {
            if (message == text) {
                return true;
            }
        }
        return false;
    }

    // Members are destroyed in reverse order: the queue goes first, while the journal and the
    // clock used by its callbacks still exist.
    Journal journal;
    TestClock clock;
    CameraTaskQueue queue{[](CameraTask& task) { static_cast<NamedTask&>(task).run(); },
                          [this](std::unique_ptr<CameraTask> task) { journal.add("pulse " + task->ip); },
                          [this] { return clock.read(); }};
};

TEST_F(CameraTaskQueueTest, RunsByDueTimeThenInSendingOrder) {
    queue.start();
    EXPECT_TRUE(queue.send(task("A"), at(1000ms)));
    EXPECT_TRUE(queue.send(task("B"), at(1000ms)));
    EXPECT_TRUE(queue.send(task("C"), at(1000ms)));
    // Sent last but already due, so it runs at once while the other three wait for the clock.
    EXPECT_TRUE(queue.send(task("past"), at(-5000ms)));
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(queue.length(), 3u);
    clock.advance(1000ms);
    // The queue's time comes from the test clock, so after moving it the test wakes the worker to
    // look at the due times again.
    queue.wake();
    ASSERT_TRUE(journal.waitFor(4));
    EXPECT_EQ(journal.copy(), (std::vector<std::string>{"past", "A", "B", "C"}));
    queue.stop();  // the worker destroys a task after its run
    EXPECT_EQ(journal.destroyed, 4);
}

TEST_F(CameraTaskQueueTest, AStoppedWorkerRefusesTasksAndDropsTheQueuedOnes) {
    EXPECT_FALSE(queue.send(task("early"), at(0ms)));
    // A refused task is destroyed by the time the check runs; it is not kept for a later start.
    EXPECT_EQ(journal.destroyed, 1);
    EXPECT_TRUE(logged("warn", "PTZ", "Task Processor not running or shutting down [sendCameraTask]"));

    queue.start();
    queue.start();
    EXPECT_TRUE(queue.send(task("later"), at(60000ms)));
    queue.sendDelayed(task("home"), at(60000ms));
    queue.stop();
    queue.stop();
    EXPECT_FALSE(queue.running());
    EXPECT_EQ(queue.length(), 0u);
    // Stopping empties the due queue but keeps the delayed one. The two destroyed tasks are
    // "early" and "later", while "home" is still held.
    EXPECT_EQ(queue.delayedLength(), 1u);
    EXPECT_EQ(journal.destroyed, 2);
    EXPECT_TRUE(journal.copy().empty());
    EXPECT_FALSE(queue.send(task("after"), at(0ms)));
}

TEST_F(CameraTaskQueueTest, DelayedTasksGoToThePulseWhenDue) {
    queue.start();
    queue.sendDelayed(task("cam-2"), at(3000ms));
    // Due 1 ms ago, so it reaches the pulse first although it was sent second. The "pulse" prefix
    // in the journal shows that the task went to the pulse callback and was not run directly.
    queue.sendDelayed(task("cam-1"), at(-1ms));
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(queue.delayedLength(), 1u);
    clock.advance(3000ms);
    queue.wake();
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ(journal.copy(), (std::vector<std::string>{"pulse cam-1", "pulse cam-2"}));
}

TEST_F(CameraTaskQueueTest, AFailingOrNullTaskIsLoggedAndTheWorkerGoesOn) {
    queue.start();
    queue.send(task("throws"), at(0ms));
    queue.send(nullptr, at(0ms));
    queue.send(task("next"), at(0ms));
    // The three tasks share one due time because the clock stands still, so they are taken in
    // sending order. Once "next" is in the journal, the two before it have been dealt with and
    // their warnings can be checked.
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(journal.copy(), std::vector<std::string>{"next"});
    const std::string logger = "PTZ Camera Processor";
    EXPECT_TRUE(logged("warn", logger, "ptz_camera::Processor::eventProcess() camera gone"));
    EXPECT_TRUE(logged("warn", logger, "PTZ Task Processor: unhandled request"));
}

TEST_F(CameraTaskQueueTest, ATaskMayQueueTheNextFromTheWorker) {
    // Declared before it is filled so that the callback can capture it by reference; the worker
    // starts after the assignment.
    std::shared_ptr<CameraTaskQueue> chained;
    chained = std::make_shared<CameraTaskQueue>(
        [&](CameraTask& done) {
            static_cast<NamedTask&>(done).run();
            // The name's length ends the chain: "a" sends "a+", that sends "a++", and at three
            // characters nothing more is sent.
            if (done.ip.size() < 3) {
                chained->send(task(done.ip + "+"), clock.read());
            }
        },
        CameraTaskQueue::Pulse(), [this] { return clock.read(); });
    chained->start();
    chained->send(task("a"), clock.read());
    ASSERT_TRUE(journal.waitFor(3));
    EXPECT_EQ(journal.copy(), (std::vector<std::string>{"a", "a+", "a++"}));
    // Stopped here while the pointer captured by the callback is still in scope.
    chained->stop();
}

TEST_F(CameraTaskQueueTest, AWorkerWithATaskDueLaterSleepsInsteadOfLookingAgain) {
    queue.start();
    queue.send(task("due"), at(0ms));
    ASSERT_TRUE(journal.waitFor(1));
    queue.send(task("later"), at(60000ms));
    // Taken after the send because at() reads the clock too, and that reading must not count
    // against the worker.
    const int before = clock.readings;
    // Real time passes here while the test clock stands still, so the task stays 60 s away.
    std::this_thread::sleep_for(100ms);
    // A worker that re-checked without sleeping would read the clock thousands of times here.
    EXPECT_LE(clock.readings - before, 3);
    // Shows that the worker was asleep and not stuck: the task runs once its time has come.
    clock.advance(60000ms);
    queue.wake();
    ASSERT_TRUE(journal.waitFor(2));
}

TEST_F(CameraTaskQueueTest, StartsAndStopsFromSeveralThreadsLeaveOneWorker) {
    for (int round = 0; round < 20; ++round) {
        std::thread first([&] { queue.start(); });
        std::thread second([&] { queue.start(); });
        first.join();
        second.join();
        EXPECT_TRUE(queue.running());
        std::thread stopper([&] { queue.stop(); });
        // Both stops overlap, and running() is checked after both have returned. Whichever comes
        // second must cope with a worker that is stopping or already gone.
        queue.stop();
        stopper.join();
        EXPECT_FALSE(queue.running());
    }
    // After twenty rounds the queue must still start and run a task, and the journal must show it
    // once.
    queue.start();
    queue.send(task("once"), at(0ms));
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(journal.copy(), std::vector<std::string>{"once"});
}

}  // namespace
