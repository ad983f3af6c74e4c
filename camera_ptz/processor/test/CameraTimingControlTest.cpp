// The timed executor through the control logic: the cameras rotate among the ring's trackables
// period by period, start and stop events and deletions change the ring between periods, and its
// thread, waiting for the processor lock inside a period, gives up when the lock's holder stops it
// (reset, a new executor, destruction), so none of them waits for ever.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/processor/CameraTimingControl.h>
#include <camera_ptz/processor/ProcessorControl.h>
#include <logging_manager/testing/LogCapture.h>

#include "ControlTestSupport.h"

using namespace ptz_camera;
using ptz_test::at;
using ptz_test::FakeControlHost;
using ptz_test::NEGATIVE_X;
using ptz_test::trackables;
using ptz_test::violation;
using varnello::pellin::CameraFollow;
using varnello::pellin::CameraTiming;

namespace {

// Long enough for a slow machine; a passing test does not wait for it, since both users stop as
// soon as their condition holds.
constexpr std::chrono::seconds BOUND{10};

// A valid timing unless the size given is 0, which the executor refuses.
CameraTiming switching(std::uint64_t bufferSize = 3) { return ptz_test::cameraTiming(true, 10, bufferSize); }

// Polls on the calling thread and checks the condition before the deadline, so a condition that
// already holds returns true at once. The steady clock keeps the bound right when the system time
// is changed.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + BOUND;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The logic with the timed executor; its thread's period is the given one (an hour: it never fires).
struct Timed {
    explicit Timed(std::uint64_t bufferSize = 3, std::chrono::milliseconds period = std::chrono::hours(1))
        : logic(std::make_unique<ProcessorControl>(
              host, ProcessorControl::Options{&std::chrono::system_clock::now, period})) {
        // Set before the executor is created, since that starts the thread which works through the
        // host.
        host.logic = logic.get();
        // Under the processor lock, as the processor forwards it: the new executor's thread takes
        // that lock for its first period, so it never meets the executor being replaced.
        const std::lock_guard<std::recursive_mutex> lock(host.mutex);
        logic->createExecutor(switching(bufferSize));
    }
    // The cast is to a reference, so it throws std::bad_cast when the logic currently has an
    // executor of another kind.
    const CameraTimingControl& executor() const { return dynamic_cast<const CameraTimingControl&>(logic->executor()); }
    /// Start events for the ids, then an update of the states.
    void enter(const std::vector<std::uint64_t>& ids) {
        for (const std::uint64_t id : ids) {
            logic->zoneViolation(violation(id), CameraFollow::Start);
        }
        logic->trackableStateUpdate(states);
    }
    // Reduces the host's table to the trackable ids, for tests where it does not matter which
    // camera follows.
    std::set<std::uint64_t> followed() {
        std::set<std::uint64_t> ids;
        for (const auto& entry : host.following()) {
            ids.insert(entry.first);
        }
        return ids;
    }

    FakeControlHost host;
    // Declared after the host it refers to, so it is destroyed first. A pointer, because one test
    // destroys the logic early, under the lock.
    std::unique_ptr<ProcessorControl> logic;
    varnello::pellin::TrackableValuesMap states = trackables({{1, at(-10, 1)}, {2, at(-10, 2)}, {3, at(-10, 3)}});
};

TEST(CameraTimingControlTest, PeriodsRotateTheCamerasAmongTheRingByRank) {
    struct Case {
        const char* name;
        std::vector<ptz_test::FovPoints> cameras;
        std::vector<std::uint64_t> ring;
        std::vector<std::set<std::uint64_t>> periods;
        std::size_t cursorAfter;
    };
    // The cursor moves past the entries served. One camera over four periods: 4 mod 3 = 1. Two
    // cameras: 8 mod 3 = 2. With ring {4, 2, 3} and 4 out of view, the first period skips 4,
    // serves 2 and leaves the cursor at 2; the second serves 3 and wraps to 0, and the next two
    // repeat this.
    const std::vector<Case> cases = {
        {"one camera: A, B, C, A", {{}}, {1, 2, 3}, {{1}, {2}, {3}, {1}}, 1},
        {"two cameras: {A, B}, {C, A}, {B, C}, {A, B}", {{}, {}}, {1, 2, 3}, {{1, 2}, {3, 1}, {2, 3}, {1, 2}}, 2},
        {"more cameras than entries: all, the cursor stays", {{}, {}, {}}, {1, 2}, {{1, 2}, {1, 2}, {1, 2}, {1, 2}}, 0},
        {"an entry no camera sees never gets one; the cursor moves past it",
         {NEGATIVE_X},
         {4, 2, 3},
         {{2}, {3}, {2}, {3}},
         0},
        {"an entry whose centroid is not finite never gets one", {{}}, {5, 2, 3}, {{2}, {3}, {2}, {3}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timed timed;
        // Replaces the default states before enter() uses them. Trackable 4 lies on the side that
        // the NEGATIVE_X camera does not see, and 5 has a centroid that is not a number.
        timed.states = trackables({{1, at(-10, 1)},
                                   {2, at(-10, 2)},
                                   {3, at(-10, 3)},
                                   {4, at(10, 0)},
                                   {5, at(std::numeric_limits<float>::quiet_NaN(), 0)}});
        for (std::size_t i = 0; i < c.cameras.size(); ++i) {
            timed.host.addCamera("10.0.0." + std::to_string(i + 1), -20, static_cast<float>(i), c.cameras[i]);
        }
        timed.enter(c.ring);
        // Entries no camera can follow still take their place in the ring, in order of arrival;
        // they are passed over only when cameras are handed out.
        EXPECT_EQ(timed.executor().ring().entries(),
                  std::vector<varnello::pellin::TrackableID>(c.ring.begin(), c.ring.end()));
        std::vector<std::set<std::uint64_t>> periods;
        for (std::size_t period = 0; period < c.periods.size(); ++period) {
            // The test plays the thread's part here, as the hour-long period does not fire, and so
            // holds the processor lock for the assignment and for reading its result.
            const std::lock_guard<std::recursive_mutex> lock(timed.host.mutex);
            timed.logic->assignCameras();
            periods.push_back(timed.followed());
        }
        EXPECT_EQ(periods, c.periods);
        EXPECT_EQ(timed.executor().ring().cursor(), c.cursorAfter);
    }
}

TEST(CameraTimingControlTest, EventsChangeTheRingAndHandFreeCamerasToItBetweenPeriods) {
    Timed timed;
    timed.host.addCamera("10.0.0.1", -20, 0);
    timed.enter({1, 2});
    EXPECT_EQ(timed.followed(), (std::set<std::uint64_t>{1}));
    // Kept as a baseline, since earlier steps may already have sent the camera home; only the
    // difference is checked below.
    const int homeRuns = timed.host.homeCalls;

    // A stop for a trackable that is not in the ring still releases its camera; the free camera
    // goes to the ring's first rank.
    ASSERT_TRUE(timed.logic->assignCamera(3, timed.host.cameras.at("10.0.0.1").get()));
    // Trackable 3 took the camera directly and was never in the ring. After its stop the camera
    // goes home once, and the same update gives it back to trackable 1, the first in rank.
    timed.logic->zoneViolation(violation(3), CameraFollow::Stop);
    timed.logic->trackableStateUpdate(timed.states);
    EXPECT_EQ(timed.followed(), (std::set<std::uint64_t>{1}));
    EXPECT_EQ(timed.host.homeCalls, homeRuns + 1);

    // A deletion releases at once and reassigns at the next pass; a stop leaves the ring.
    timed.logic->deletions({1});
    // No update has run since the deletion, so the release must come from deletions() itself.
    // Trackable 2 gets the camera only with the update that follows.
    EXPECT_TRUE(timed.followed().empty());
    EXPECT_EQ(timed.executor().ring().entries(), (std::vector<varnello::pellin::TrackableID>{2}));
    timed.logic->trackableStateUpdate(timed.states);
    EXPECT_EQ(timed.followed(), (std::set<std::uint64_t>{2}));
    timed.logic->zoneViolation(violation(2), CameraFollow::Stop);
    timed.logic->trackableStateUpdate(timed.states);
    // The stop took the last entry out of the ring, so the freed camera has nobody to go to.
    EXPECT_TRUE(timed.followed().empty());
    EXPECT_TRUE(timed.executor().ring().empty());
}

TEST(CameraTimingControlTest, ABufferOfOneRotatesOnlyTheLatestEntry) {
    Timed timed(1);
    timed.host.addCamera("10.0.0.1", -20, 0);
    timed.enter({1});
    // Each new entry pushes out the one before: the ring goes from 1 to 2, then 3, then 2 again.
    timed.enter({2, 3, 2});
    EXPECT_EQ(timed.executor().ring().entries(), (std::vector<varnello::pellin::TrackableID>{2}));
    const std::lock_guard<std::recursive_mutex> lock(timed.host.mutex);
    timed.logic->assignCameras();
    EXPECT_EQ(timed.followed(), (std::set<std::uint64_t>{2}));
}

TEST(CameraTimingControlTest, AnInvalidTimingBuildsNoExecutor) {
    FakeControlHost host;
    ProcessorControl logic(host);
    CameraTiming bad = switching(0);
    EXPECT_THROW({ const CameraTimingControl executor(&logic, bad); }, std::runtime_error);
    // Back to a valid buffer size, so that the interval alone can cause the second exception.
    bad = switching();
    bad.interval = 121;
    EXPECT_THROW({ const CameraTimingControl executor(&logic, bad); }, std::runtime_error);
}

TEST(CameraTimingControlTest, TheDiagnosticLogsTheRingSizeAfterEachChange) {
    // Lets the debug lines through; set before the logic is built.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    LogCapture::instance().clear();
    Timed timed;
    // The logged number at the end is the ring size: 0 before the inserts, then 1, 2 and again 2
    // for the repeated id, and 2 at the close. The erasing call starts at 2, drops to 1 for id 1,
    // and stays at 1 for id 5, which is not in the ring.
    timed.logic->test({1, 2, 1}, true);
    timed.logic->test({1, 5}, false);
    EXPECT_EQ(LogCapture::instance().messagesOf("debug", "PTZ Logic"),
              (std::vector<std::string>{"test:0:insert:0", "test:1:insert:1", "test:1:insert:2", "test:1:insert:2",
                                        "test:2:insert:2", "test:0:erase:2", "test:1:erase:1", "test:1:erase:1",
                                        "test:2:erase:1"}));
}

// Sets the host's emergency brake unless disarmed within the bound: a deadlock then ends, and the
// test fails, instead of hanging.
class Watchdog {
public:
    explicit Watchdog(FakeControlHost& host)
        : thread_([this, &host] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate is checked again when the time is up, so false means that nobody
              // disarmed the watchdog within the bound. It also covers a disarm that came before
              // the wait began.
              if (!disarmed_cv_.wait_for(lock, BOUND, [this] { return disarmed_; })) {
                  host.emergency = true;
              }
          }) {}
    ~Watchdog() {
        {
            // The flag changes under the mutex; otherwise the notification could fall between the
            // thread's check and its wait and be lost, and the join would take the full bound.
            const std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        disarmed_cv_.notify_all();
        // Joined here because the thread uses the host and this object's members.
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable disarmed_cv_;
    bool disarmed_ = false;
    // Declared last: the thread starts during construction and needs the mutex, the condition
    // variable and the flag to exist already.
    std::thread thread_;
};

TEST(CameraTimingControlTest, StoppingTheThreadUnderTheProcessorLockDuringAPeriodEnds) {
    struct Case {
        const char* name;
        // Runs with the processor lock held while the executor's thread is trying to get it. An
        // action that waited for a thread that never gave up would not return.
        std::function<void(Timed&)> underLock;
        bool timedAfter;
    };
    const std::vector<Case> cases = {
        {"reset", [](Timed& t) { t.logic->reset(); }, true},
        {"a new timing", [](Timed& t) { t.logic->createExecutor(switching(5)); }, true},
        {"switching off",
         [](Timed& t) {
             // A timing left at its defaults does not switch, so the logic ends up with an
             // executor that is not the timed one.
             CameraTiming off;
             t.logic->createExecutor(off);
         },
         false},
        {"a timing that does not validate",
         [](Timed& t) { EXPECT_THROW(t.logic->createExecutor(switching(0)), std::runtime_error); }, true},
        {"destruction", [](Timed& t) { t.logic.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timed timed(3, std::chrono::milliseconds(1));
        timed.host.addCamera("10.0.0.1", -20, 0);
        // Two finished periods show that the thread is running before the test takes the lock from
        // it.
        ASSERT_TRUE(eventually([&] { return timed.host.periods >= 2; }));
        {
            // Created before the lock is taken, so it also covers the wait for the lock, and is
            // disarmed only after the lock has been released.
            const Watchdog watchdog(timed.host);
            const std::lock_guard<std::recursive_mutex> lock(timed.host.mutex);
            // The count grows although the lock is held here, so the thread tries again and again
            // rather than blocking once. Three more tries show that it is inside such a period.
            const int attempts = timed.host.lockAttempts;
            // The thread's next period is waiting for the lock held here.
            ASSERT_TRUE(eventually([&] { return timed.host.lockAttempts >= attempts + 3; }));
            c.underLock(timed);
            // Checked before the lock is released: the thread must have given up while the lock
            // was still held, not got it later.
            EXPECT_GE(timed.host.gaveUp, 1);
        }
        // False means that the action ended by itself, without the watchdog's help.
        EXPECT_FALSE(timed.host.emergency);
        // The destruction case leaves no logic to ask, so its timedAfter is not used.
        if (timed.logic) {
            EXPECT_EQ(ptz_test::timed(*timed.logic), c.timedAfter);
        }
    }
}

TEST(CameraTimingControlTest, StartRunsTheThreadAgainAfterAReset) {
    Timed timed(3, std::chrono::milliseconds(1));
    {
        const std::lock_guard<std::recursive_mutex> lock(timed.host.mutex);
        timed.logic->reset();
    }
    EXPECT_FALSE(timed.executor().running());
    // Read after the reset has stopped the thread, so any later growth comes from the new start.
    const int periods = timed.host.periods;
    {
        const std::lock_guard<std::recursive_mutex> lock(timed.host.mutex);
        timed.logic->start();
        // The second call meets a thread that is already running and must leave it running.
        timed.logic->start();
    }
    // Waits outside the lock, because the thread needs that lock for its periods.
    EXPECT_TRUE(eventually([&] { return timed.host.periods >= periods + 2; }));
}

TEST(CameraTimingControlTest, UpdatesPeriodsAndDelayedTasksAtOnceKeepTheTableAndTheCamerasAgreed) {
    Timed timed(3, std::chrono::milliseconds(1));
    timed.host.addCamera("10.0.0.1", -20, 0);
    timed.host.addCamera("10.0.0.2", -20, 1);
    constexpr int ROUNDS = 200;
    std::thread updates([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            // Taken afresh in each round, so that periods and delayed tasks can slip in between
            // the updates.
            const std::lock_guard<std::recursive_mutex> lock(timed.host.mutex);
            // The ids cycle through 1, 2 and 3, and every seventh round is a stop: round 7 stops
            // trackable 1 + 7 % 3 = 2. Every eleventh round also deletes the id it has just used.
            timed.logic->zoneViolation(violation(1 + round % 3),
                                       round % 7 == 0 ? CameraFollow::Stop : CameraFollow::Start);
            timed.logic->trackableStateUpdate(timed.states);
            if (round % 11 == 0) {
                timed.logic->deletions({static_cast<std::uint64_t>(1 + round % 3)});
            }
        }
    });
    std::thread delayed([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            auto task = make<CameraGotoHomePosTask>();
            task->ip = round % 2 == 0 ? "10.0.0.1" : "10.0.0.2";
            // Called without the processor lock, unlike the updates. The go-home tasks alternate
            // between the two cameras while these are being assigned.
            timed.logic->pulse(std::move(task));
        }
    });
    // Kept in a variable instead of asserted here: leaving the test with a thread still joinable
    // would end the process.
    const bool periodsRan = eventually([&] { return timed.host.periods >= 5; });
    updates.join();
    delayed.join();
    EXPECT_TRUE(periodsRan);
    // Held while both sides are read, or a period between the two reads could make them differ.
    const std::lock_guard<std::recursive_mutex> lock(timed.host.mutex);
    std::map<std::uint64_t, std::string> table;
    for (const auto& entry : timed.logic->assignmentTable()) {
        // Turns the camera pointers into addresses, the form in which the host reports who follows
        // whom.
        table[entry.first] = entry.second->config().ip;
    }
    EXPECT_EQ(table, timed.host.following());
    timed.logic->reset();
    // A reset releases every camera, whatever the threads left assigned.
    EXPECT_TRUE(timed.host.following().empty());
}

}  // namespace
