// The bounded lock of callbacks on other modules' threads: it takes a free mutex, takes one this
// thread holds already (recursive), and gives up on a held one as soon as it is told to, without
// waiting out its bound.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <pellin_application/orchestration/BoundedLock.h>

namespace {

using varnello::pellin::modules::lockWithin;

TEST(BoundedLockTest, TakesAFreeOrOwnMutex) {
    std::recursive_mutex mutex;
    const auto first = lockWithin(mutex, std::chrono::milliseconds(0));
    ASSERT_TRUE(first.owns_lock());
    const auto again = lockWithin(mutex, std::chrono::milliseconds(0));
    EXPECT_TRUE(again.owns_lock()) << "the thread's own recursive mutex";
}

TEST(BoundedLockTest, GivesUpOnAHeldMutexOnceToldTo) {
    std::recursive_mutex mutex;
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    int asked = 0;
    // A bound far beyond the test's run: only the give-up ends the wait.
    const auto lock = lockWithin(mutex, std::chrono::hours(1), [&asked] { return ++asked == 3; });
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_EQ(asked, 3) << "asked between attempts, and not again once it said so";
    release.set_value();
    holder.join();
}

}  // namespace
