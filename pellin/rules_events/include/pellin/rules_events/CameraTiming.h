#pragma once

// Whether the PTZ processor switches its cameras between objects on a timer, how often (seconds,
// 10..120) and how long its buffer is (1..10). A plain value; the rules own one and announce its
// changes.

#include <cstdint>

#include <boost/property_tree/ptree_fwd.hpp>

namespace varnello {
namespace pellin {

struct CameraTiming {
    static constexpr std::int32_t MIN_INTERVAL = 10;
    static constexpr std::int32_t MAX_INTERVAL = 120;
    static constexpr std::uint64_t MIN_BUFFER_SIZE = 1;
    static constexpr std::uint64_t MAX_BUFFER_SIZE = 10;

    bool PTZTimeSwitching = false;
    std::int32_t interval = 0;
    std::uint64_t bufferSize = 0;

    // Reads "PTZTimeSwitching" and, when it is true, "timeSwitching" with "interval" and
    // "bufferSize"; returns true when the value changed. Absent or unreadable switching, or switching
    // on without "timeSwitching", changes nothing. A refused value (range, conversion, missing key)
    // throws and leaves the value unchanged.
    bool deserialize(const boost::property_tree::ptree& tree);
    // "PTZTimeSwitching" always, "timeSwitching" only when on.
    void serialize(boost::property_tree::ptree& tree) const;
    // Throws std::runtime_error when switching is on and a value is out of range.
    void validate() const;

    friend bool operator==(const CameraTiming& a, const CameraTiming& b) {
        return a.PTZTimeSwitching == b.PTZTimeSwitching && a.interval == b.interval && a.bufferSize == b.bufferSize;
    }
    friend bool operator!=(const CameraTiming& a, const CameraTiming& b) { return !(a == b); }
};

}  // namespace pellin
}  // namespace varnello
