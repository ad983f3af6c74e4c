/*
 * Declares stream insertion for the counter-line enums, records and the standard containers that
 * hold them, so one `<<` can log a whole table. Most container overloads are found by
 * argument-dependent lookup through a detection type among their template arguments.
 */
#pragma once

// JSON-like text forms of counter-line data for log lines.

#include <zone_detector/CounterLineRecords.h>

#include <pellin_types/Classification.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace varnello {
namespace core {
// Incomplete is enough for the alias below; code that creates or walks a TrackableStateMap needs
// the full definition.
class State;
}
namespace filter {
namespace detection {

class CounterLines;

using CounterLineCrossings = std::vector<std::pair<pellin::TrackableID, UserDirectionType>>;
using TrackableStateMap = std::map<pellin::TrackableID, std::pair<core::State, pellin::Classification>>;

std::ostream& operator<<(std::ostream& out, CounterLineDirectionType side);
std::ostream& operator<<(std::ostream& out, UserDirectionType direction);
std::ostream& operator<<(std::ostream& out, const CounterLine& line);
std::ostream& operator<<(std::ostream& out, const CounterLineTrackable& trackable);
std::ostream& operator<<(std::ostream& out, const std::map<pellin::TrackableID, CounterLineTrackable>& trackables);
std::ostream& operator<<(std::ostream& out, const CounterLineDirections& directions);
std::ostream& operator<<(std::ostream& out, const std::map<std::string, CounterLineDirections>& directions);
std::ostream& operator<<(std::ostream& out, const CounterLineCrossings& crossings);
std::ostream& operator<<(std::ostream& out, const std::map<std::string, CounterLineCrossings>& counts);
std::ostream& operator<<(std::ostream& out, const std::map<std::string, CounterLine>& lines);
// Only std types are involved, so argument-dependent lookup misses this overload; callers outside
// this namespace need a using-declaration.
std::ostream& operator<<(std::ostream& out, const std::set<std::string>& names);
// Not a friend of the class, so the lines are reachable only through public members such as
// `clone()`.
std::ostream& operator<<(std::ostream& out, const CounterLines& lines);
std::ostream& operator<<(std::ostream& out, const TrackableStateMap& states);

}  // namespace detection
}  // namespace filter

namespace pellin {
// The same form, found from the identifiers' namespace.
std::ostream& operator<<(std::ostream& out, const filter::detection::TrackableStateMap& states);
}  // namespace pellin
}  // namespace varnello
