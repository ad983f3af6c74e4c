#include <thread_pool/ThreadPoolAdaptor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Opens once `parties` threads have arrived; a wait gives up after a few seconds so that a
// missing worker fails the test instead of hanging it.
class Gate {
public:
    explicit Gate(std::size_t parties = 0) : parties_(parties) {}

    bool arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, 10s, [&] { return open_ || (parties_ > 0 && arrived_ >= parties_); });
    }

    bool waitArrived(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return arrived_ >= count; });
    }

    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t parties_;
    std::size_t arrived_ = 0;
    bool open_ = false;
};

// Sets the pool settings for one test and puts the defaults back afterwards.
class ThreadPoolAdaptorTest : public ::testing::Test {
protected:
    void TearDown() override { ThreadPoolAdaptor::configure(ThreadPoolAdaptor::Settings{}); }

    static void useGivenCount() { ThreadPoolAdaptor::configure(ThreadPoolAdaptor::Settings{true, false}); }

    // Runs `parties` jobs that can only finish together, so each needs a worker of its own,
    // and returns the threads they ran on.
    static std::set<std::thread::id> threadsOfParallelJobs(ThreadPoolAdaptor& pool, std::size_t parties) {
        Gate gate(parties);
        std::vector<std::future<std::thread::id>> futures;
        for (std::size_t i = 0; i < parties; ++i) {
            futures.push_back(pool.enqueue([&gate] {
                EXPECT_TRUE(gate.arriveAndWait());
                return std::this_thread::get_id();
            }));
        }
        std::set<std::thread::id> threads;
        for (auto& future : futures) {
            threads.insert(future.get());
        }
        return threads;
    }

    static bool isRefusal(std::future<void>& future, const std::string& text) {
        try {
            future.get();
        } catch (const std::runtime_error& e) {
            return e.what() == text;
        }
        return false;
    }

    static bool isBrokenPromise(std::future<void>& future) {
        try {
            future.get();
        } catch (const std::future_error& e) {
            return e.code() == std::future_errc::broken_promise;
        }
        return false;
    }
};

const std::string PAUSED_REFUSAL = "ThreadPoolAdaptor refused a job: the pool is stopped";
const std::string ENDING_REFUSAL = "ThreadPoolAdaptor refused a job: the pool is shutting down";

}  // namespace

TEST_F(ThreadPoolAdaptorTest, WorkerCountFollowsTheCpuThreadsFlag) {
    const std::size_t processors = ThreadPoolAdaptor::logicalProcessors();
    {
        ThreadPoolAdaptor pool(2);
        EXPECT_EQ(threadsOfParallelJobs(pool, processors).size(), processors);
    }
    useGivenCount();
    {
        ThreadPoolAdaptor pool(2);
        EXPECT_EQ(threadsOfParallelJobs(pool, 2).size(), 2u);
        // However many jobs run, no more than the two workers serve them.
        std::vector<std::future<std::thread::id>> futures;
        for (int i = 0; i < 200; ++i) {
            futures.push_back(pool.enqueue([] { return std::this_thread::get_id(); }));
        }
        std::set<std::thread::id> threads;
        for (auto& future : futures) {
            threads.insert(future.get());
        }
        EXPECT_LE(threads.size(), 2u);
    }
    // The process-wide pool has one worker per logical processor whatever the settings.
    EXPECT_EQ(threadsOfParallelJobs(ThreadPoolAdaptor::instance(), processors).size(), processors);
}

TEST_F(ThreadPoolAdaptorTest, ResultsArgumentsAndExceptionsReachTheFuture) {
    ThreadPoolAdaptor pool(2);
    auto sum = pool.enqueue([](int a, int b) { return a + b; }, 2, 40);
    EXPECT_EQ(sum.get(), 42);
    auto failing = pool.enqueue([] { throw std::logic_error("job failed"); });
    EXPECT_THROW(failing.get(), std::logic_error);
    // The worker carries on after a failed job.
    EXPECT_EQ(pool.enqueue([] { return std::string("next"); }).get(), "next");
}

TEST_F(ThreadPoolAdaptorTest, SingleWorkerRunsJobsInSubmissionOrder) {
    useGivenCount();
    ThreadPoolAdaptor pool(1);
    std::vector<int> order;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 100; ++i) {
        futures.push_back(pool.enqueue([&order, i] { order.push_back(i); }));
    }
    for (auto& future : futures) {
        future.get();
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST_F(ThreadPoolAdaptorTest, StoppedPoolRefusesJobsWithAnErrorUntilResumed) {
    ThreadPoolAdaptor pool(2);
    std::vector<std::string> logged;
    pool.setLoggerFunc([&logged](const std::string& text) { logged.push_back(text); });
    pool.stop();
    bool ran = false;
    auto refused = pool.enqueue([&ran] { ran = true; });
    ASSERT_TRUE(refused.valid());
    EXPECT_TRUE(isRefusal(refused, PAUSED_REFUSAL));
    EXPECT_EQ(logged, std::vector<std::string>{PAUSED_REFUSAL});

    pool.resume();
    EXPECT_EQ(pool.enqueue([] { return 7; }).get(), 7);
    EXPECT_FALSE(ran);
}

TEST_F(ThreadPoolAdaptorTest, StopWaitsForTheRunningJobAndDiscardsTheQueuedOnes) {
    useGivenCount();
    ThreadPoolAdaptor pool(1);
    pool.setLoggerFunc([](const std::string&) {});
    Gate running;
    Gate release;
    auto first = pool.enqueue([&] {
        running.arriveAndWait();
        release.arriveAndWait();
        return 1;
    });
    running.open();
    ASSERT_TRUE(running.waitArrived(1));
    std::vector<std::future<void>> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(pool.enqueue([] {}));
    }
    auto stopping = std::async(std::launch::async, [&] { pool.stop(); });
    // Jobs that slip in before the pause takes hold are queued behind the running one and
    // discarded with the others.
    for (;;) {
        auto probe = pool.enqueue([] {});
        if (probe.wait_for(0s) == std::future_status::ready) {
            ASSERT_TRUE(isRefusal(probe, PAUSED_REFUSAL));
            break;
        }
        queued.push_back(std::move(probe));
    }
    EXPECT_EQ(stopping.wait_for(1ms), std::future_status::timeout);
    release.open();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), 1);
    for (auto& future : queued) {
        EXPECT_TRUE(isBrokenPromise(future));
    }
}

TEST_F(ThreadPoolAdaptorTest, StopWaitsOnlyForItsOwnPoolAndReleasesEveryWaiter) {
    ThreadPoolAdaptor busy(2);
    ThreadPoolAdaptor idle(2);
    Gate started;
    Gate release;
    auto job = busy.enqueue([&] {
        started.arriveAndWait();
        release.arriveAndWait();
    });
    started.open();
    ASSERT_TRUE(started.waitArrived(1));

    // Another pool's running job does not hold this pool's stop.
    auto idleStop = std::async(std::launch::async, [&] { idle.stop(); });
    ASSERT_EQ(idleStop.wait_for(10s), std::future_status::ready);

    std::vector<std::future<void>> stops;
    for (int i = 0; i < 3; ++i) {
        stops.push_back(std::async(std::launch::async, [&] { busy.stop(); }));
    }
    std::this_thread::sleep_for(5ms);
    release.open();
    for (auto& stop : stops) {
        EXPECT_EQ(stop.wait_for(10s), std::future_status::ready);
    }
    job.get();
}

TEST_F(ThreadPoolAdaptorTest, StopReturnsEvenWhenResumedWhileItWaits) {
    useGivenCount();
    ThreadPoolAdaptor pool(1);
    pool.setLoggerFunc([](const std::string&) {});
    Gate started;
    Gate release;
    auto job = pool.enqueue([&] {
        started.arriveAndWait();
        release.arriveAndWait();
    });
    started.open();
    ASSERT_TRUE(started.waitArrived(1));
    auto stopping = std::async(std::launch::async, [&] { pool.stop(); });
    // stop pauses the pool and starts its wait under one lock: once a job is refused, it waits.
    for (;;) {
        auto probe = pool.enqueue([] {});
        if (probe.wait_for(0s) == std::future_status::ready) {
            break;
        }
    }
    pool.resume();
    release.open();
    EXPECT_EQ(stopping.wait_for(10s), std::future_status::ready);
    job.get();
}

TEST_F(ThreadPoolAdaptorTest, DestroyingAPoolRefusesNewJobsAndEndsItsWorkers) {
    useGivenCount();
    auto* pool = new ThreadPoolAdaptor(1);
    pool->setLoggerFunc([](const std::string&) {});
    Gate started;
    Gate release;
    auto running = pool->enqueue([&] {
        started.arriveAndWait();
        release.arriveAndWait();
    });
    started.open();
    ASSERT_TRUE(started.waitArrived(1));
    std::vector<std::future<void>> queued;
    queued.push_back(pool->enqueue([] {}));
    auto destroying = std::async(std::launch::async, [pool] { delete pool; });
    // The destructor cannot finish while the running job is held, so the pool may still be probed;
    // but the job gives up its wait after 10 s, so the probing stops well before that: past it the
    // destructor could finish under a probe.
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        auto probe = pool->enqueue([] {});
        if (probe.wait_for(0s) == std::future_status::ready) {
            EXPECT_TRUE(isRefusal(probe, ENDING_REFUSAL));
            break;
        }
        queued.push_back(std::move(probe));
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the pool being destroyed still takes jobs";
            break;
        }
        // Leaves the destroying thread a chance at the pool's lock.
        std::this_thread::yield();
    }
    release.open();
    ASSERT_EQ(destroying.wait_for(10s), std::future_status::ready);
    running.get();
    // Jobs still queued when the destructor began never run: their futures report a broken promise.
    for (auto& future : queued) {
        ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
        EXPECT_TRUE(isBrokenPromise(future));
    }
}
