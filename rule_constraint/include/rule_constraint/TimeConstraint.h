#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <bitset>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>

namespace varnello {

// Week days in the numbering of the C library's tm_wday (days since Sunday).
enum class TimeConstraintDay : unsigned {
    Sunday = 0,
    Monday = 1,
    Tuesday = 2,
    Wednesday = 3,
    Thursday = 4,
    Friday = 5,
    Saturday = 6,
};

// The weekly time window of a rule: a set of week days and one interval of minutes of the day
// (both ends inclusive, no wrap across midnight). A disabled constraint always lets the rule act.
// Every failure throws: std::runtime_error for values out of range, and the property tree's and
// JSON reader's own errors unchanged.
struct TimeConstraint {
    static constexpr std::uint32_t MINUTES_PER_DAY = 1440;
    static constexpr std::size_t DAYS_PER_WEEK = 7;

    bool enabled = false;
    // Bit d set: day d of TimeConstraintDay belongs to the window.
    std::bitset<DAYS_PER_WEEK> days;
    // Minutes since local midnight.
    std::uint32_t intervalStart = 0;
    std::uint32_t intervalEnd = 0;

    void insert(TimeConstraintDay day);
    void erase(TimeConstraintDay day);
    void setAll();
    void unsetAll();
    bool none() const;

    // Throws when an enabled constraint is out of range.
    void validate() const;

    // Adds a child "timeConstraint" to the tree (an existing one is not replaced).
    void serialize(boost::property_tree::ptree& tree) const;
    // Reads the child "timeConstraint"; on any failure the constraint keeps its former value.
    void deserialize(const boost::property_tree::ptree& tree);

    // The compact JSON form: one object with the member "timeConstraint", every value a string,
    // followed by a line end.
    std::stringstream to_json() const;
    // The JSON form as a member fragment (a comma, the key and the object) to append to the
    // members of another object.
    std::string to_json_string() const;
    void from_json(const std::string& text);

    // Whether the broken-down local time lies inside the window; seconds are ignored.
    bool triggered(const std::tm* time) const;
    // Whether the present local time lies inside the window.
    bool triggered() const;
};

}  // namespace varnello
