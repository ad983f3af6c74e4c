#pragma once

#include <atomic>

namespace varnello {
namespace ytl {

// Moves counter from its value v to next(v) in one atomic step and returns the v it replaced.
// next must be a pure function of v (it may run several times when other threads move the
// counter meanwhile); the wrap-around rule of an identifier counter lives in next. Lock-free
// and safe from any thread; relaxed ordering, since a counter orders nothing else.
template <class T, class Next>
T advanceAtomically(std::atomic<T>& counter, Next next) noexcept {
    T current = counter.load(std::memory_order_relaxed);
    while (!counter.compare_exchange_weak(current, next(current), std::memory_order_relaxed)) {
    }
    return current;
}

}  // namespace ytl
}  // namespace varnello
