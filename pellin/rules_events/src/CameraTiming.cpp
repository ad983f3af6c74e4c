/*
 * Converts the timing between a property tree and its three fields: the switch, the interval and
 * the buffer size. Reading parses and checks both numbers before it assigns a field, so a throw
 * leaves the old timing in place, and its result tells whether a value changed. The two numbers
 * count only while the switch is on; otherwise writing leaves them out and validation passes over
 * them.
 */
#include <pellin/rules_events/CameraTiming.h>

#include <stdexcept>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include <pellin/rules_events/ParameterText.h>

namespace varnello {
namespace pellin {

namespace {

// The message names the buffer "buffer_size", as clients know it, though its key is "bufferSize".
void checkTimingRanges(std::int32_t interval, std::uint64_t bufferSize) {
    if (interval < CameraTiming::MIN_INTERVAL || interval > CameraTiming::MAX_INTERVAL) {
        throw std::runtime_error(
            rangeMessage("interval", interval, CameraTiming::MIN_INTERVAL, CameraTiming::MAX_INTERVAL));
    }
    if (bufferSize < CameraTiming::MIN_BUFFER_SIZE || bufferSize > CameraTiming::MAX_BUFFER_SIZE) {
        throw std::runtime_error(
            rangeMessage("buffer_size", bufferSize, CameraTiming::MIN_BUFFER_SIZE, CameraTiming::MAX_BUFFER_SIZE));
    }
}

}  // namespace

// A tree without a readable switch, or one that turns it on without a "timeSwitching" node,
// changes nothing and returns false.
bool CameraTiming::deserialize(const boost::property_tree::ptree& tree) {
    const boost::optional<bool> switching = tree.get_optional<bool>("PTZTimeSwitching");
    if (!switching) {
        return false;
    }
    // Switching off puts every field back to its default, so the former interval and buffer size
    // are not remembered.
    if (!*switching) {
        if (!PTZTimeSwitching) {
            return false;
        }
        *this = CameraTiming();
        return true;
    }
    const auto timing = tree.get_child_optional("timeSwitching");
    if (!timing) {
        return false;
    }
    const std::int32_t newInterval = readNonNegativeInt("interval", timing->get<std::string>("interval"));
    const auto newBufferSize =
        static_cast<std::uint64_t>(readNonNegativeInt("bufferSize", timing->get<std::string>("bufferSize")));
    // The switch is part of the comparison: the same numbers still count as a change when it was
    // off.
    if (PTZTimeSwitching && interval == newInterval && bufferSize == newBufferSize) {
        return false;
    }
    checkTimingRanges(newInterval, newBufferSize);
    PTZTimeSwitching = true;
    interval = newInterval;
    bufferSize = newBufferSize;
    return true;
}

void CameraTiming::serialize(boost::property_tree::ptree& tree) const {
    tree.put("PTZTimeSwitching", PTZTimeSwitching);
    if (PTZTimeSwitching) {
        boost::property_tree::ptree timing;
        timing.put("interval", interval);
        timing.put("bufferSize", bufferSize);
        tree.put_child("timeSwitching", timing);
    }
}

void CameraTiming::validate() const {
    if (PTZTimeSwitching) {
        checkTimingRanges(interval, bufferSize);
    }
}

}  // namespace pellin
}  // namespace varnello
