// The camera task kinds against the fake driver plug-in's drivers, run by a real worker: the read
// back after a move, the re-reads while the camera moves, the blocked report, the go-home block held
// until the camera answers (or the hold limit), and answers that arrive after the processor is gone.

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/camera/CameraConfig.h>
#include <camera_ptz/processor/CameraTaskQueue.h>
#include <camera_ptz/processor/CameraTasks.h>
#include <logging_manager/testing/LogCapture.h>
#include <ptz_driver_fake/FakePtzDriver.h>

#include "TestClock.h"

using namespace ptz_camera;
using namespace std::chrono_literals;
using ptz_test::FakePtzDriver;

namespace {

// Runs a function on the worker; flushing behind it shows that everything queued before has run.
struct Marker : CameraTask {
    // Keeps a reference rather than a copy, as a promise cannot be copied and flush() waits on the
    // future of this very one.
    explicit Marker(std::promise<void>& reached) : reached(reached) {}
    void execute(CameraTaskHost&) override { reached.set_value(); }
    std::promise<void>& reached;
};

// The processor as the tasks see it: a camera set, a running worker, a counted save callback.
class TestHost : public CameraTaskHost {
public:
    // The worker hands each task to this host, and the queue reads the host's test clock, so a
    // test decides when a time limit is over.
    TestHost()
        : queue_(std::make_shared<CameraTaskQueue>([this](CameraTask& task) { task.execute(*this); },
                                                   CameraTaskQueue::Pulse(), [this] { return clock.read(); })) {
        queue_->start();
    }
    // The worker runs tasks that call back into this host, so the queue is stopped in the
    // destructor body, while the members and overrides are still there.
    ~TestHost() override { queue_->stop(); }

    // An address outside the map gives null, which is how the blocked case is reached. The map has
    // no lock: the tests add cameras while no task is waiting in the queue.
    std::shared_ptr<ControlInterface> getCamera(const std::string& ip) override {
        const auto found = cameras.find(ip);
        return found == cameras.end() ? nullptr : found->second;
    }
    std::shared_ptr<CameraTaskQueue> taskQueue() override { return queue_; }
    std::function<void()> configUpdateCallback() override {
        // Copies the shared pointer instead of capturing the host, so a driver that keeps the
        // callback can still run it after the host is destroyed.
        return [saves = saves] { ++*saves; };
    }

    // An address used before gets a new driver in place of the old one, so its call counts start
    // at zero again. The concrete type is returned because tests need its counters and
    // completeNext().
    std::shared_ptr<FakePtzDriver> addCamera(const std::string& ip) {
        CameraConfig cfg;
        cfg.name = "cam";
        cfg.ip = ip;
        auto driver = std::make_shared<FakePtzDriver>(cfg);
        // A held call stays unanswered until completeNext(), which lets a test look at the state
        // between a call and its answer.
        driver->holdCompletions(true);
        cameras[ip] = driver;
        return driver;
    }
    void send(std::unique_ptr<CameraTask> task) { ASSERT_TRUE(queue_->send(std::move(task), clock.read())); }
    // Waits until every task queued so far has run.
    bool flush() {
        std::promise<void> reached;
        queue_->send(std::make_unique<Marker>(reached), clock.read());
        // The bound turns a stuck worker into a false result instead of a hanging test.
        return reached.get_future().wait_for(10s) == std::future_status::ready;
    }

    ptz_test::TestClock clock{true};
    std::map<std::string, std::shared_ptr<ControlInterface>> cameras;
    // Atomic and shared because the callbacks made by configUpdateCallback() hold it too and may
    // run on another thread.
    std::shared_ptr<std::atomic<int>> saves = std::make_shared<std::atomic<int>>(0);

private:
    // Declared last, so the clock, the cameras and the counter exist before the queue and are
    // destroyed after it.
    std::shared_ptr<CameraTaskQueue> queue_;
};

template <class Task>
std::unique_ptr<Task> taskFor(const std::string& ip) {
    // Only the address is set; the other fields keep their defaults, and the first move test
    // checks some of those.
    auto task = make<Task>();
    task->ip = ip;
    return task;
}

// Completes every held call, until the driver holds none, and returns how many it completed.
int answerAll(TestHost& host, FakePtzDriver& driver, bool success) {
    int answered = 0;
    // The flush comes first because the worker must have made its driver call before one can be
    // completed. An answer may lead to a further call, such as the read after a move, so each
    // round flushes again. A flush that times out ends the loop.
    while (host.flush() && driver.completeNext(success)) {
        ++answered;
    }
    return answered;
}

// Finds the text anywhere in a warning of that logger. Messages pile up during a test, so a match
// tells that the warning came at some time, not when.
bool warned(const std::string& logger, const std::string& text) {
    for (const std::string& message : LogCapture::instance().messagesOf("warn", logger)) {
        if (message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class CameraTasksTest : public ::testing::Test {
protected:
    // The capture is one instance for the whole process; a warning left from an earlier test would
    // otherwise satisfy warned().
    void SetUp() override { LogCapture::instance().clear(); }
    TestHost host;
};

TEST_F(CameraTasksTest, AMoveReadsThePositionBackOnlyWhenItSucceeded) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CameraTask>(const std::string&)> make;
        const char* operation;
    };
    const std::vector<Case> cases = {
        {"absolute", [](const std::string& ip) { return taskFor<CameraAbsoluteMoveTask>(ip); }, "absoluteMove"},
        {"relative", [](const std::string& ip) { return taskFor<CameraRelativeMoveTask>(ip); }, "relativeMove"},
        {"geo", [](const std::string& ip) { return taskFor<CameraGeoMoveTask>(ip); }, "geoMove"},
    };
    for (const Case& c : cases) {
        for (const bool success : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (success ? " succeeds" : " fails"));
            // The address is only a key here, so the case name can be part of it. The second
            // round, with the failing answer, replaces the driver of the first.
            const auto driver = host.addCamera(std::string("10.0.0.") + c.name);
            // An idle camera needs no re-reads, so a successful move must give exactly one read.
            driver->setPosition({1.0, 2.0, 1.0}, IDLE, IDLE);
            host.send(c.make(driver->configCopy().ip));
            answerAll(host, *driver, success);
            ASSERT_EQ(driver->callCount(c.operation), 1u);
            EXPECT_EQ(driver->callCount("readPosition"), success ? 1u : 0u);
        }
    }
    const auto driver = host.addCamera("10.0.1.1");
    host.send(taskFor<CameraAbsoluteMoveTask>("10.0.1.1"));
    // Only a flush, no answer: the move stays held, so no read joins it and the list has exactly
    // one call. Its zoom of 1.0 and its true flag are the defaults of a task given only an
    // address.
    ASSERT_TRUE(host.flush());
    const std::vector<ptz_test::FakeCall> calls = driver->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].position.zoom, 1.0);
    EXPECT_TRUE(calls[0].flag);
}

TEST_F(CameraTasksTest, AMovingCameraIsReadAtMostThreeMoreTimes) {
    struct Case {
        const char* name;
        MoveStatus panTilt, zoom;
        // The first read counts too: a camera that keeps moving gives 1 + 3 = 4. Movement on
        // either axis is enough, while an unknown status counts as not moving.
        std::size_t reads;
    };
    for (const Case& c : {Case{"idle", IDLE, IDLE, 1}, Case{"panning", MOVING, IDLE, 4},
                          Case{"zooming", IDLE, MOVING, 4}, Case{"unknown", UNKNOWN, UNKNOWN, 1}}) {
        SCOPED_TRACE(c.name);
        const auto driver = host.addCamera(std::string("10.0.2.") + c.name);
        // The status stays the same for the whole case, so a moving camera never comes to rest and
        // only the limit on re-reads lets answerAll() finish.
        driver->setPosition({0.0, 0.0, 1.0}, c.panTilt, c.zoom);
        host.send(taskFor<CameraRelativeMoveTask>(driver->configCopy().ip));
        answerAll(host, *driver, true);
        EXPECT_EQ(driver->callCount("readPosition"), c.reads);
    }
}

TEST_F(CameraTasksTest, ATaskForACameraNotInTheSetIsReportedBlocked) {
    host.send(taskFor<CameraAbsoluteMoveTask>("10.9.9.9"));
    host.send(taskFor<CameraSetHomePosTask>("10.9.9.9"));
    ASSERT_TRUE(host.flush());
    EXPECT_TRUE(warned("CameraAbsoluteMoveTask", " blocked!"));
    EXPECT_TRUE(warned("CameraSetHomePosTask", " blocked!"));
    // The bare class name, without a namespace, is also the form of the logger names checked
    // above.
    EXPECT_EQ(getClassName<PellinPointCameraTask>(), "PellinPointCameraTask");
    // make() passes its arguments on to the task's constructor.
    EXPECT_TRUE(make<PellinPointCameraTask>(true)->flag);
}

TEST_F(CameraTasksTest, TheGoHomeBlockHoldsUntilTheCameraAnswers) {
    const auto driver = host.addCamera("10.0.3.1");
    host.send(taskFor<CameraGotoHomePosTask>("10.0.3.1"));
    ASSERT_TRUE(host.flush());
    // The go-home task is gone; its camera has not answered yet: a move is refused.
    EXPECT_TRUE(driver->logicalBlock());
    host.send(taskFor<CameraAbsoluteMoveTask>("10.0.3.1"));
    // The set-home is not held back by the block, and saves whatever its answer.
    host.send(taskFor<CameraSetHomePosTask>("10.0.3.1"));
    // The move and the set-home have both run by now, yet only the set-home reached the driver, so
    // two calls are held: the go-home, then the set-home.
    ASSERT_TRUE(host.flush());
    EXPECT_TRUE(warned("CameraAbsoluteMoveTask", " blocked!"));
    EXPECT_EQ(driver->callCount("absoluteMove"), 0u);
    EXPECT_EQ(driver->callCount("setHomePosition"), 1u);

    ASSERT_TRUE(driver->completeNext(true));  // the go-home answer
    // Checked without a flush: the answer itself lifts the block, with no further task needed.
    EXPECT_FALSE(driver->logicalBlock());
    ASSERT_TRUE(driver->completeNext(false));  // the set-home answer
    // The set-home answer was a failure, and still the save callback ran once.
    EXPECT_EQ(*host.saves, 1);
    ASSERT_TRUE(host.flush());
    EXPECT_EQ(driver->callCount("readPosition"), 1u);
    // The same kind of move that was refused above now reaches the driver, taking the count from 0
    // to 1.
    host.send(taskFor<CameraAbsoluteMoveTask>("10.0.3.1"));
    ASSERT_TRUE(host.flush());
    EXPECT_EQ(driver->callCount("absoluteMove"), 1u);
}

TEST_F(CameraTasksTest, ACameraThatNeverAnswersTheHomeMoveIsReleasedAtTheHoldLimit) {
    const auto driver = host.addCamera("10.0.4.1");
    host.send(taskFor<CameraGotoHomePosTask>("10.0.4.1"));
    ASSERT_TRUE(host.flush());
    EXPECT_TRUE(driver->logicalBlock());
    // One second past the limit, so the result does not depend on how the exact limit is treated.
    host.clock.advance(CameraGotoHomePosTask::HOLD_LIMIT + 1s);
    // Prompts the worker to look at its waiting work again now that the clock has moved.
    host.taskQueue()->wake();
    ASSERT_TRUE(host.flush());
    // The block is gone although the driver still holds the go-home call, which is completed only
    // afterwards.
    EXPECT_FALSE(driver->logicalBlock());
    EXPECT_TRUE(warned("CameraGotoHomePosTask", "camera released"));
    // The late answer changes nothing: no block cleared twice, no read.
    ASSERT_TRUE(driver->completeNext(true));
    ASSERT_TRUE(host.flush());
    EXPECT_EQ(driver->callCount("readPosition"), 0u);
}

TEST(CameraTasksLateAnswerTest, AnAnswerAfterTheProcessorIsGoneDoesNothing) {
    // Declared outside the inner scope so that the driver, with its held calls, outlives the host.
    // This is also why the test does without the fixture, whose host lives until the test ends.
    std::shared_ptr<FakePtzDriver> driver;
    {
        TestHost host;
        driver = host.addCamera("10.0.5.1");
        host.send(taskFor<CameraAbsoluteMoveTask>("10.0.5.1"));
        // No camera has this address, so this task makes no driver call and two of the three tasks
        // leave a held one.
        host.send(taskFor<CameraGotoHomePosTask>("10.0.5.2"));
        host.send(taskFor<CameraSetHomePosTask>("10.0.5.1"));
        ASSERT_TRUE(host.flush());
        ASSERT_EQ(driver->heldCount(), 2u);
    }
    // True shows that a call was still held and has been completed. For the move, success would
    // normally lead to a read, so the zero count below shows that the late answer found nothing to
    // work on.
    EXPECT_TRUE(driver->completeNext(true));
    EXPECT_TRUE(driver->completeNext(true));
    EXPECT_EQ(driver->callCount("readPosition"), 0u);
}

}  // namespace
