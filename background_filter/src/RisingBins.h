#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whether the angular bins of a ring's points rise strictly, around the ring, over the points
// that read a bin: then each ray is touched once by the ring's update, in that order.
//
// Threading: none. Failures: none; a bin outside [0, A) makes the ring not rising.

namespace varnello {
namespace detail {

constexpr std::size_t NOT_RISING = static_cast<std::size_t>(-1);

// The column at which the bins of every column, readers of a bin or not, fall (a bin at or below
// the one before it), 0 when none does, when they rise strictly around the ring with all of them
// in [0, numA): at most one fall, and then the last below the first. NOT_RISING when they do not.
// Like risingFrom, it takes the bounds from the bins at the ends of the rise; the loop compares
// four neighbours at a time where the build has SSE2 and looks at the lanes only where one falls.
inline std::size_t fallOfEveryColumn(const std::int32_t* angular, std::size_t columns, std::int32_t numA) {
    if (columns == 0) {
        return 0;
    }
    std::size_t falls = 0;
    std::size_t fallColumn = 0;
    const auto scalar = [&](std::size_t c) {
        if (angular[c] <= angular[c - 1]) {
            ++falls;
            fallColumn = c;
        }
    };
    std::size_t c = 1;
#if defined(__SSE2__)
    for (; c + 4 <= columns; c += 4) {
        const __m128i bins = _mm_loadu_si128(reinterpret_cast<const __m128i*>(angular + c));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(angular + c - 1));
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(bins, before)) != 0xFFFF) {
            for (std::size_t k = c; k < c + 4; ++k) {
                scalar(k);
            }
            if (falls > 1) {
                return NOT_RISING;
            }
        }
    }
#endif
    for (; c < columns; ++c) {
        scalar(c);
    }
    const std::int32_t last = angular[columns - 1];
    if (falls == 0) {
        return angular[0] >= 0 && last < numA ? 0 : NOT_RISING;
    }
    if (falls > 1 || last >= angular[0]) {
        return NOT_RISING;
    }
    return angular[fallColumn] >= 0 && angular[fallColumn - 1] < numA ? fallColumn : NOT_RISING;
}

// The column the readers' bins rise from when the bins of every column rise strictly around the
// ring with their fall at column fall > 0 (fallOfEveryColumn).
template <typename ReadsBin>
std::size_t risingFromFallOfEveryColumn(std::size_t fall, std::size_t columns, const ReadsBin& readsBin) {
    std::size_t c = 0;
    while (c < fall && !readsBin(c)) {
        ++c;
    }
    if (c == fall) {
        return 0;  // no reader before the fall: the readers rise from their first
    }
    for (c = fall; c < columns; ++c) {
        if (readsBin(c)) {
            return c;
        }
    }
    return 0;  // no reader after it
}

// The column from which the bins (angular, per column) rise strictly around the ring over the
// columns for which readsBin(column) holds, every one of them in [0, numA): 0 when they rise from
// the first such column on (or none reads a bin); NOT_RISING when they do not. Rising so, they
// fall at most once, and then the last one lies below the first; they lie between the bin after
// the fall (the first, with none) and the one before it (the last): those two tell whether every
// one lies in [0, numA), so the loop over the columns tests none.
template <typename ReadsBin>
std::size_t risingFrom(const std::int32_t* angular, std::size_t columns, std::int32_t numA, const ReadsBin& readsBin) {
    // Where the bins of every column rise so, those of the readers do too (they are a part of
    // them, and the last reader after the fall lies at or below the last column): with no fall
    // they rise from their first; with the fall at f, from the first reader at or after f when a
    // reader lies before it, else from their first. Only the readers at the ends are looked for.
    const std::size_t fall = fallOfEveryColumn(angular, columns, numA);
    if (fall != NOT_RISING) {
        return fall == 0 ? 0 : risingFromFallOfEveryColumn(fall, columns, readsBin);
    }
    std::size_t c = 0;
    while (c < columns && !readsBin(c)) {
        ++c;
    }
    if (c == columns) {
        return 0;
    }
    const std::int32_t firstA = angular[c];
    std::int32_t previousA = firstA;
    std::size_t falls = 0;
    std::size_t fallColumn = 0;
    for (++c; c < columns; ++c) {
        if (!readsBin(c)) {
            continue;
        }
        const std::int32_t a = angular[c];
        const bool falling = a <= previousA;
        falls += falling ? 1 : 0;
        fallColumn = falling ? c : fallColumn;
        previousA = a;
    }
    if (falls == 0) {
        return firstA >= 0 && previousA < numA ? 0 : NOT_RISING;
    }
    if (falls > 1 || previousA >= firstA) {
        return NOT_RISING;
    }
    std::size_t before = fallColumn - 1;  // the first column that reads a bin lies before the fall
    while (!readsBin(before)) {
        --before;
    }
    return angular[fallColumn] >= 0 && angular[before] < numA ? fallColumn : NOT_RISING;
}

}  // namespace detail
}  // namespace varnello
