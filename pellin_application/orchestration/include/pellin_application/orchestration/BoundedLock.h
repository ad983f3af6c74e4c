#pragma once

// A lock taken within a time bound, for callbacks that arrive on another module's thread (the
// SNMP poller's, the rules' command thread) and need the pipeline manager's mutex: a build holds
// that mutex while it shuts down or replaces the very module that is calling, so waiting without
// a bound could deadlock; the callback gives up instead and drops what it would have done.

#include <chrono>
#include <mutex>
#include <thread>

namespace varnello {
namespace pellin {
namespace modules {

/// The mutex locked (also when this thread holds it already), or an unlocked lock when it was
/// not free within `bound` or, asked between attempts, `giveUp()` turned true first.
template <class Mutex, class GiveUp>
std::unique_lock<Mutex> lockWithin(Mutex& mutex, std::chrono::milliseconds bound, GiveUp giveUp) {
    std::unique_lock<Mutex> lock(mutex, std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!lock.owns_lock() && !giveUp() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lock.try_lock();
    }
    return lock;
}

/// The mutex locked (also when this thread holds it already), or an unlocked lock when it was
/// not free within `bound`.
template <class Mutex>
std::unique_lock<Mutex> lockWithin(Mutex& mutex, std::chrono::milliseconds bound) {
    return lockWithin(mutex, bound, [] { return false; });
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
