#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

// The allocator of the C library, wrapped to count the bytes in use; every allocation of the
// process (PCL's and FLANN's included) passes here.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> allocations{0};

void* counted(void* p) {
    if (p != nullptr) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        const std::size_t now = inUse.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
        std::size_t seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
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

namespace varnello {
namespace bench {

std::size_t heapInUse() { return inUse.load(); }
std::size_t heapPeak() { return peak.load(); }
void resetHeapPeak() { peak.store(inUse.load()); }
std::size_t heapAllocations() { return allocations.load(); }

}  // namespace bench
}  // namespace varnello
