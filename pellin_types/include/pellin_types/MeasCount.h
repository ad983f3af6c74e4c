#pragma once

#include <cstdint>
#include <ostream>

namespace varnello {
namespace pellin {

/// How often a trackable was measured, and how many measurements it missed since the last reset.
struct MeasCount {
    std::uint64_t measuredCount = 1;
    std::uint64_t missedCount = 0;
    bool lastWasMissed = false;

    MeasCount() = default;
    MeasCount(std::uint64_t measured)  // NOLINT(google-explicit-constructor)
        : measuredCount(measured) {}

    /// One more measurement; the misses stay counted.
    MeasCount& operator++() {
        ++measuredCount;
        lastWasMissed = false;
        return *this;
    }
    MeasCount operator++(int) {
        MeasCount before = *this;
        ++*this;
        return before;
    }

    void increaseMissedCount(const std::uint64_t& missed) {
        missedCount += missed;
        lastWasMissed = true;
    }
    void resetMissedCount() {
        missedCount = 0;
        lastWasMissed = false;
    }

    // Counts compare by their measurements only.
    bool operator==(const MeasCount& other) const { return measuredCount == other.measuredCount; }
    bool operator!=(const MeasCount& other) const { return measuredCount != other.measuredCount; }
    bool operator<(const MeasCount& other) const { return measuredCount < other.measuredCount; }
    bool operator<=(const MeasCount& other) const { return measuredCount <= other.measuredCount; }
    bool operator>(const MeasCount& other) const { return measuredCount > other.measuredCount; }
    bool operator>=(const MeasCount& other) const { return measuredCount >= other.measuredCount; }
};

/// "<measured> measured, <missed> missed"
std::ostream& operator<<(std::ostream& out, const MeasCount& count);

}  // namespace pellin
}  // namespace varnello
