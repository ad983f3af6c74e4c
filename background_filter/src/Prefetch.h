#pragma once

// A hint to fetch the cache line of an address the caller is about to touch. GCC 12 drops
// __builtin_prefetch as dead code where the address comes from a guarded computation (as in the
// model update's look-ahead), so on x86 the instruction is written out; elsewhere the builtin
// stands. The address must lie within an object the caller owns; nothing is read.

namespace varnello {
namespace detail {

inline void prefetchLine(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address);
#endif
}

}  // namespace detail
}  // namespace varnello
