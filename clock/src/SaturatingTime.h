#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace varnello::detail {

// Nanosecond sums and differences that stop at the ends of the signed 64-bit range instead of
// wrapping, so that a wait "for ever" (Duration::max()) stays a very long wait.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

inline std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return difference;
}

inline std::chrono::nanoseconds saturatingAdd(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
    return std::chrono::nanoseconds(saturatingAdd(a.count(), b.count()));
}

// A nanosecond count in double precision, truncated toward zero and held within the range (0 for
// a count that is not a number).
inline std::int64_t saturatingTruncate(double ns) {
    // 2^63, the first double past the largest count.
    constexpr double LIMIT = 9223372036854775808.0;
    if (!(ns == ns)) {
        return 0;
    }
    if (ns >= LIMIT) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (ns <= -LIMIT) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(ns);
}

template <class Clock, class Duration>
std::chrono::time_point<Clock, Duration> saturatingAdd(std::chrono::time_point<Clock, Duration> t, Duration d) {
    return std::chrono::time_point<Clock, Duration>(Duration(saturatingAdd(t.time_since_epoch().count(), d.count())));
}

template <class Clock, class Duration>
Duration saturatingSub(std::chrono::time_point<Clock, Duration> a, std::chrono::time_point<Clock, Duration> b) {
    return Duration(saturatingSub(a.time_since_epoch().count(), b.time_since_epoch().count()));
}

}  // namespace varnello::detail
