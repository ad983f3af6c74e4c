#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNELLO_HEAP_COUNTER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNELLO_HEAP_COUNTER_HOOKS 1
#endif
#endif

#ifdef VARNELLO_HEAP_COUNTER_HOOKS
// A sanitizer's runtime owns malloc and free (a wrapper of the C library's allocator would take
// the allocations past its checks, and runs before the runtime is set up, which crashes at start):
// the counter listens to the sanitizer's allocation hooks instead.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void*);
}
#else
// The allocator of the C library, wrapped to count the bytes in use; every allocation of the
// process (PCL's and FLANN's included) passes here.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}
#endif

namespace {

std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> allocations{0};

void countBytes(std::size_t bytes) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t now = inUse.fetch_add(bytes) + bytes;
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

#ifdef VARNELLO_HEAP_COUNTER_HOOKS

void allocated(const volatile void* p, std::size_t) { countBytes(__sanitizer_get_allocated_size(p)); }
void freed(const volatile void* p) { inUse.fetch_sub(__sanitizer_get_allocated_size(p)); }

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(allocated, freed);

}  // namespace

#else

void* counted(void* p) {
    if (p != nullptr) {
        countBytes(malloc_usable_size(p));
    }
    return p;
}

void uncount(void* p) {
    if (p != nullptr) {
        inUse.fetch_sub(malloc_usable_size(p));
    }
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void free(void* p) {
    uncount(p);
    __libc_free(p);
}
void* realloc(void* p, std::size_t size) {
    uncount(p);
    void* moved = __libc_realloc(p, size);
    if (moved == nullptr && size != 0 && p != nullptr) {
        return counted(p);  // the old block stays
    }
    return counted(moved);
}
void* memalign(std::size_t alignment, std::size_t size) { return counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

}  // extern "C"
#endif

namespace varnello {
namespace bench {

std::size_t heapInUse() { return inUse.load(); }
std::size_t heapPeak() { return peak.load(); }
void resetHeapPeak() { peak.store(inUse.load()); }
std::size_t heapAllocations() { return allocations.load(); }

}  // namespace bench
}  // namespace varnello
