#pragma once

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace varnello {
namespace ytl {

/// A plain, non-recursive mutex that refuses a second lock from the thread that already holds it.
///
/// glibc's mutex simply deadlocks when its owner locks it again. A slot that re-enters the signal
/// that calls it must get an error instead, so this mutex remembers its owner and throws
/// std::system_error with std::errc::resource_deadlock_would_occur on such a lock.
///
/// The owner is kept in a relaxed atomic: only the owning thread ever stores its own id there, and it
/// clears the id before it unlocks, so a thread reads its own id back exactly while it holds the lock.
/// The check therefore costs one relaxed load on top of the lock itself.
class ThreadCheckedMutex {
public:
    ThreadCheckedMutex() = default;
    ThreadCheckedMutex(const ThreadCheckedMutex&) = delete;
    ThreadCheckedMutex& operator=(const ThreadCheckedMutex&) = delete;

    void lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                    "lock already held by this thread");
        }
        mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
    }

    void unlock() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace ytl
}  // namespace varnello
