/*
 * Keeps a rule's weekly time window, converts it to and from a property tree and JSON text, and
 * decides whether a given or the present time falls inside it. Both JSON writers go through
 * serialize and from_json ends in deserialize, so the tree layout is settled in that one pair. Of
 * these methods only deserialize calls validate(), so code that sets the fields directly has to
 * call it itself.
 */
#include <rule_constraint/TimeConstraint.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <settings_manager/DocumentReader.h>

#include <array>
#include <stdexcept>

namespace varnello {

namespace {

namespace pt = boost::property_tree;

const char* const NODE = "timeConstraint";
const char* const ENABLED = "enabled";
const char* const INTERVAL_START = "intervalStart";
const char* const INTERVAL_END = "intervalEnd";
const char* const DAYS = "days";
// Indexed by day number, so the order must follow TimeConstraintDay: entry d names bit d of the
// set.
const std::array<const char*, TimeConstraint::DAYS_PER_WEEK> DAY_KEYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                                         "Thursday", "Friday", "Saturday"};

// Checks ahead of the bitset, whose own std::out_of_range is not the std::runtime_error promised
// for bad values; 7 is the first index refused.
std::size_t checkedDayIndex(TimeConstraintDay day) {
    const auto index = static_cast<std::size_t>(day);
    if (index >= TimeConstraint::DAYS_PER_WEEK) {
        throw std::runtime_error("A given day index:" + std::to_string(index) +
                                 " does not belong to the interval:[0, " +
                                 std::to_string(TimeConstraint::DAYS_PER_WEEK) + ")");
    }
    return index;
}

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// 1440 itself passes, one past the last minute 23:59 = 1439, so a window can be written as ending
// at midnight.
void checkMinute(const char* key, std::uint32_t value) {
    if (value > TimeConstraint::MINUTES_PER_DAY) {
        throw std::runtime_error(quoted(key) + "=" + std::to_string(value) + " does not belong to the interval:[0, " +
                                 std::to_string(TimeConstraint::MINUTES_PER_DAY) + "]");
    }
}

}  // namespace

void TimeConstraint::insert(TimeConstraintDay day) { days.set(checkedDayIndex(day)); }

void TimeConstraint::erase(TimeConstraintDay day) { days.reset(checkedDayIndex(day)); }

void TimeConstraint::setAll() { days.set(); }

void TimeConstraint::unsetAll() { days.reset(); }

bool TimeConstraint::none() const { return days.none(); }

void TimeConstraint::validate() const {
    if (!enabled) {
        return;
    }
    checkMinute(INTERVAL_START, intervalStart);
    checkMinute(INTERVAL_END, intervalEnd);
    if (intervalEnd < intervalStart) {
        throw std::runtime_error(quoted(INTERVAL_START) + "=" + std::to_string(intervalStart) + " is greater than " +
                                 quoted(INTERVAL_END) + "=" + std::to_string(intervalEnd));
    }
}

// A disabled constraint writes only its enabled flag, so minutes and days set on it read back as 0
// and empty.
void TimeConstraint::serialize(pt::ptree& tree) const {
    pt::ptree node;
    node.put(ENABLED, enabled);
    if (enabled) {
        node.put(INTERVAL_START, intervalStart);
        node.put(INTERVAL_END, intervalEnd);
        pt::ptree dayNode;
        for (std::size_t d = 0; d < DAYS_PER_WEEK; ++d) {
            dayNode.put(DAY_KEYS[d], days.test(d));
        }
        node.add_child(DAYS, dayNode);
    }
    tree.add_child(NODE, node);
}

// A tree without the node gives a disabled constraint and is no failure. With enabled true both
// minutes are required; a missing days node means no day, so the window never opens, while a
// present one needs all seven keys.
void TimeConstraint::deserialize(const pt::ptree& tree) {
    // Read into a fresh constraint and take it over only once it is complete and valid.
    TimeConstraint read;
    const auto node = tree.get_child_optional(NODE);
    if (node) {
        read.enabled = node->get<bool>(ENABLED);
        if (read.enabled) {
            read.intervalStart = node->get<std::uint32_t>(INTERVAL_START);
            read.intervalEnd = node->get<std::uint32_t>(INTERVAL_END);
            if (const auto dayNode = node->get_child_optional(DAYS)) {
                for (std::size_t d = 0; d < DAYS_PER_WEEK; ++d) {
                    read.days.set(d, dayNode->get<bool>(DAY_KEYS[d]));
                }
            }
        }
    }
    read.validate();
    *this = read;
}

std::stringstream TimeConstraint::to_json() const {
    pt::ptree tree;
    serialize(tree);
    std::stringstream stream;
    pt::write_json(stream, tree, false);
    return stream;
}

// A disabled constraint gives ,"timeConstraint":{"enabled":"false"} and the leading comma means
// another member must stand before it.
std::string TimeConstraint::to_json_string() const {
    const std::string json = to_json().str();
    // Drop the opening brace, the closing brace and the line end.
    return "," + json.substr(1, json.size() - 3);
}

void TimeConstraint::from_json(const std::string& text) {
    std::istringstream stream(text);
    pt::ptree tree;
    settings_manager::readJson(stream, tree);
    deserialize(tree);
}

bool TimeConstraint::triggered(const std::tm* time) const {
    if (!enabled) {
        return true;
    }
    // Only an enabled constraint needs the time, so a null pointer is refused after the disabled
    // case has returned.
    if (time == nullptr) {
        throw std::runtime_error("ERROR - localtime failed");
    }
    const int weekDay = time->tm_wday;
    if (weekDay < 0 || weekDay >= static_cast<int>(DAYS_PER_WEEK)) {
        throw std::runtime_error("day must be in [0..6], not equal to:" + std::to_string(weekDay));
    }
    if (!days.test(static_cast<std::size_t>(weekDay))) {
        return false;
    }
    // A negative sum turns into a huge unsigned value, so the upper bound below refuses it too;
    // 23:59 gives 1439.
    const auto minute = static_cast<std::uint32_t>(time->tm_hour * 60 + time->tm_min);
    if (minute > MINUTES_PER_DAY) {
        throw std::runtime_error("A day time in minutes=" + std::to_string(minute) +
                                 " does not belong to the interval:[0, " + std::to_string(MINUTES_PER_DAY) +
                                 "] tm_hour=" + std::to_string(time->tm_hour) +
                                 " tm_min=" + std::to_string(time->tm_min));
    }
    return intervalStart <= minute && minute <= intervalEnd;
}

bool TimeConstraint::triggered() const {
    if (!enabled) {
        return true;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own buffer, not one shared between threads, and returns null
    // on failure, which the overload turns into an exception.
    return triggered(localtime_r(&now, &local));
}

}  // namespace varnello
