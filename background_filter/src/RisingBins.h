#pragma once

#include <cstddef>
#include <cstdint>

// Whether the angular bins of a ring's points rise strictly, around the ring, over the points
// that read a bin: then each ray is touched once by the ring's update, in that order.
//
// Threading: none. Failures: none; a bin outside [0, A) makes the ring not rising.

namespace varnello {
namespace detail {

constexpr std::size_t NOT_RISING = static_cast<std::size_t>(-1);

// The column from which the bins (angular, per column) rise strictly around the ring over the
// columns for which readsBin(column) holds, every one of them in [0, numA): 0 when they rise from
// the first such column on (or none reads a bin); NOT_RISING when they do not. Rising so, they
// fall at most once, and then the last one lies below the first; they lie between the bin after
// the fall (the first, with none) and the one before it (the last): those two tell whether every
// one lies in [0, numA), so the loop over the columns tests none.
template <typename ReadsBin>
std::size_t risingFrom(const std::int32_t* angular, std::size_t columns, std::int32_t numA, const ReadsBin& readsBin) {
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
