#include "AllocationCounting.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> allocationCount{0};
}  // namespace

namespace varnello::bench {

std::size_t allocationsSoFar() { return allocationCount.load(std::memory_order_relaxed); }

}  // namespace varnello::bench

// Kept in a file of their own, so that no caller inlines them and pairs a
// new expression with free.
void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
