/*
 * Turns lines, directions, crossings and tracked states into text for streams, mostly in a
 * JSON-like form. The operators build on one another: a map operator writes the outer brackets and
 * names, and hands each value to the operator for its type. Several of them write a bare fragment,
 * such as a key with its value, that is complete only inside the braces of the caller. A change to
 * one format therefore shows up in the output of the operators that nest it.
 */
#include <zone_detector/CounterLineFormat.h>

#include <zone_detector/CounterLines.h>

#include <core/State.h>

#include <boost/geometry/io/dsv/write.hpp>

namespace varnello {
namespace filter {
namespace detection {

namespace {

// Writes the elements of a range with `separator` between them.
template <typename Range, typename Write>
void joined(std::ostream& out, const Range& range, const char* separator, Write write) {
    // The separator goes before each element except the first, so an empty range writes nothing
    // and no separator trails at the end.
    bool first = true;
    for (const auto& element : range) {
        if (!first) {
            out << separator;
        }
        first = false;
        write(element);
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, CounterLineDirectionType side) {
    switch (side) {
    case CounterLineDirectionType::RIGHT:
        return out << "RIGHT";
    case CounterLineDirectionType::LEFT:
        return out << "LEFT";
    case CounterLineDirectionType::ON:
        return out << "ON";
    }
    // Reached for a value outside the enumerators; nothing is written and the stream stays usable.
    return out;
}

std::ostream& operator<<(std::ostream& out, UserDirectionType direction) {
    switch (direction) {
    case UserDirectionType::FORWARD:
        return out << "FORWARD";
    case UserDirectionType::BACKWARD:
        return out << "BACKWARD";
    case UserDirectionType::SIDEWARD:
        return out << "SIDEWARD";
    }
    return out;
}

// A line named A from (0,0) to (0,10) comes out as {"name":"A","points":[{"x":0,"y":0},
// {"x":0,"y":10}]}. The enabled flag and the user direction are left out.
std::ostream& operator<<(std::ostream& out, const CounterLine& line) {
    out << "{\"name\":\"" << line.getName() << "\",\"points\":[";
    joined(out, line.getPoints(), ", ",
           [&out](const CounterLine::PointType& p) { out << "{\"x\":" << p.x() << ",\"y\":" << p.y() << "}"; });
    return out << "]}";
}

std::ostream& operator<<(std::ostream& out, const CounterLineTrackable& trackable) {
    return out << "{\"timestamp\":" << trackable.timestamp << ",\"direction\":\"" << trackable.direction << "\"}";
}

// Writes the entries without surrounding brackets; the operator for CounterLineDirections supplies
// them.
std::ostream& operator<<(std::ostream& out, const std::map<pellin::TrackableID, CounterLineTrackable>& trackables) {
    joined(out, trackables, ",", [&out](const auto& entry) {
        out << "{\"id\":\"" << entry.first.value() << "\",\"state\":" << entry.second << "}";
    });
    return out;
}

// Yields a key and its value without outer braces, which the map operator below puts around it
// together with the name.
std::ostream& operator<<(std::ostream& out, const CounterLineDirections& directions) {
    return out << "\"CounterLineDirections\": {\"trackables\": [" << directions.trackables << "]}";
}

std::ostream& operator<<(std::ostream& out, const std::map<std::string, CounterLineDirections>& directions) {
    // The loop is written out here because the separator contains std::endl, which also flushes
    // the stream, while joined takes plain text.
    out << "\"CounterLineDirectionsMap\":" << std::endl << "[";
    bool first = true;
    for (const auto& entry : directions) {
        if (!first) {
            out << std::endl << ",";
        }
        first = false;
        out << "{\"name\":\"" << entry.first << "\"," << entry.second << "}";
    }
    return out << "]";
}

// Anything other than FORWARD is printed as BACKWARD, so SIDEWARD has no text of its own here.
std::ostream& operator<<(std::ostream& out, const CounterLineCrossings& crossings) {
    out << "\"crosses\": {";
    joined(out, crossings, ", ", [&out](const auto& crossing) {
        out << "\"" << crossing.first.value() << "\": \""
            << (crossing.second == UserDirectionType::FORWARD ? "FORWARD" : "BACKWARD") << "\"";
    });
    return out << "}";
}

std::ostream& operator<<(std::ostream& out, const std::map<std::string, CounterLineCrossings>& counts) {
    out << "\"CounterLineCountsMap\":" << std::endl << "[";
    joined(out, counts, ",",
           [&out](const auto& entry) { out << "{\"name\":\"" << entry.first << "\", " << entry.second << "}"; });
    return out << "]";
}

std::ostream& operator<<(std::ostream& out, const std::map<std::string, CounterLine>& lines) {
    out << "\"CounterLinesMap\":" << std::endl << "[";
    joined(out, lines, ",", [&out](const auto& entry) { out << entry.second; });
    return out << "]";
}

// Gives a bare list such as A,B in the set's sorted order, with neither quotes nor brackets.
std::ostream& operator<<(std::ostream& out, const std::set<std::string>& names) {
    joined(out, names, ",", [&out](const std::string& name) { out << name; });
    return out;
}

// Prints a copy, so the container's mutex is not held while the stream is written. clone takes
// that mutex, so code that already holds it must print the inner map instead, or it would lock
// itself out.
std::ostream& operator<<(std::ostream& out, const CounterLines& lines) { return out << lines.clone(); }

// Each entry holds the id, the centroid and the footprint polygon. Ids are unquoted and the groups
// have no keys, so this text is for reading and not for a JSON parser.
std::ostream& operator<<(std::ostream& out, const TrackableStateMap& states) {
    out << "\"TrackableStateMap\":" << std::endl << "{";
    joined(out, states, ",", [&out](const auto& entry) {
        const core::State& state = entry.second.first;
        const Eigen::Vector2f centre = state.centroid2D();
        out << "{" << entry.first.value() << ":{" << centre.x() << "," << centre.y() << "},{"
            << boost::geometry::dsv(state.getBoostPolygon()) << "}}";
    });
    return out << "}" << std::endl;
}

}  // namespace detection
}  // namespace filter

namespace pellin {
// Makes the operator visible to code inside this namespace. The call is qualified because a plain
// stream expression here would find this very overload and could call itself without end.
std::ostream& operator<<(std::ostream& out, const filter::detection::TrackableStateMap& states) {
    return filter::detection::operator<<(out, states);
}
}  // namespace pellin
}  // namespace varnello
