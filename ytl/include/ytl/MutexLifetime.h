#pragma once

// Tells ThreadSanitizer that a mutex's life has ended.
//
// libstdc++'s std::mutex and std::recursive_mutex have trivial destructors, so the sanitizer never
// hears of their end. An object whose mutex later lands at the same address (a stack slot, which
// is never freed; the heap tells the sanitizer on free) inherits the dead mutex's lock-order
// edges, and objects that never met then form a "lock-order inversion" that no run can reach: a
// tracker's lock taken before its table's in one test, another test's table at that address taken
// before its own tracker's. Owners whose mutexes nest call this from their destructors. Outside a
// ThreadSanitizer build it compiles to nothing.

#if defined(__SANITIZE_THREAD__)
#define VARNELLO_TSAN_MUTEXES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNELLO_TSAN_MUTEXES 1
#endif
#endif

#if defined(VARNELLO_TSAN_MUTEXES)
#include <sanitizer/tsan_interface.h>
#endif

namespace varnello {
namespace ytl {

/// Ends the sanitizer's record of the mutex; call it once, unlocked, as its owner goes.
template <class Mutex>
inline void endMutexLifetime(Mutex& mutex) noexcept {
#if defined(VARNELLO_TSAN_MUTEXES)
    __tsan_mutex_destroy(static_cast<void*>(&mutex), 0);
#else
    (void)mutex;
#endif
}

}  // namespace ytl
}  // namespace varnello
