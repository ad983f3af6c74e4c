/*
 * Builds the inputs of the event zone tests and reduces what comes out to values that can be
 * compared and printed. A test takes a zone from squareZone, places trackables relative to its
 * square with cubeAt, and wraps them with frameOf; historiesOf makes the other kind of input that
 * slotViolations accepts. On the way back, recordOf turns an emitted violation into a Record.
 */
#pragma once

#include <zone_detector_3d/EventZoneProcessor.h>

#include <zone_detector/Polygon.h>

#include <pellin/tracking/TrackableState.h>

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace varnello {
namespace event_zone_test {

using Point = ytl::Cart<float, frames::World>;
using Zone = pellin::modules::EventZone3d<Point>;
using Processor = pellin::modules::EventZoneProcessor<Point>;
using Frames = pellin::modules::EventZoneFrames<Point>;
using Trigger = pellin::EventZoneViolation::EventZoneTriggerState;

// A 1 m cube trackable centred at (x, y, 0.5).
inline core::State cubeAt(float x, float y) {
    core::State state;
    // With a height of 1 m, the centre at 0.5 makes the cube reach from 0 to 1, well within the 0
    // to 3 m of squareZone. Tests that vary the height change the mean afterwards.
    state.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0.5f), Eigen::Matrix3f::Identity()};
    state.heading = Gaussian<float, 1>{0.0f, 0.0f};
    state.dimensions = core::Dimensions<float, frames::Trackable>(1.0f, 1.0f, 1.0f);
    return state;
}

struct Row {
    std::uint64_t id;
    core::State state;
    pellin::Classification classification = pellin::Classification::person;
};

// Stamps each row with the frame's stamp plus its identifier, so a test can tell which of the two
// a record took: in a frame of 100, trackable 1 has 101.
inline Frames::TrackableFrame frameOf(std::uint64_t stamp, const std::vector<Row>& rows) {
    Frames::TrackableFrame frame(Frames::Header(ytl::TimeStamp(stamp), ytl::SensorID("l")));
    for (const Row& row : rows) {
        frame.insert(
            pellin::TrackableID(row.id),
            ytl::Compound<ytl::TimeStamp, Frames::Points, pellin::MeasCount, Frames::State, pellin::Classification>(
                ytl::TimeStamp(stamp + row.id), Frames::Points(), pellin::MeasCount(1),
                Frames::State(ytl::Compound<ytl::SensorID>(ytl::SensorID("l")), row.state), row.classification));
    }
    return frame;
}

// Histories in which each listed trackable has `records` records.
inline Frames::Histories historiesOf(const std::vector<std::pair<std::uint64_t, int>>& trackables) {
    Frames::Histories histories;
    for (const auto& entry : trackables) {
        Frames::History& history = histories[pellin::TrackableID(entry.first)];
        for (int i = 0; i < entry.second; ++i) {
            // The stamps 1, 2 and so on are the keys of the history, so they must differ for each
            // record to count.
            history.insert(
                ytl::TimeStamp(static_cast<std::uint64_t>(i + 1)),
                ytl::Compound<Frames::Points, pellin::MeasCount, Frames::State, pellin::Classification>(
                    Frames::Points(), pellin::MeasCount(1),
                    Frames::State(ytl::Compound<ytl::SensorID>(ytl::SensorID("l")), pellin::TrackableState()),
                    pellin::Classification()));
        }
    }
    return histories;
}

inline boost::uuids::uuid idOf(std::uint8_t last) {
    // The other 15 bytes must be zero: identifiers compare byte by byte, so idOf(1) then sorts
    // before idOf(2), which the tests of identifier order rely on.
    boost::uuids::uuid id{};
    id.data[15] = last;
    return id;
}

// A zone over the square [0, 10] x [0, 10], 0 to 3 m high.
inline std::shared_ptr<Zone> squareZone(std::uint8_t id, const std::string& name = "square") {
    auto square = std::make_shared<filter::detection::Polygon>(
        name, std::vector<filter::detection::Point>{{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    // The tests expect a change to be reported in the very frame that shows it, so the debounce
    // time is 0 here.
    return std::make_shared<Zone>(std::chrono::milliseconds(0), 0, square, 0.0, 3.0, idOf(id));
}

// What a consumer saw, as (trackable, trigger, stamp) triples.
struct Record {
    // Is 0 in a record about the zone as a whole, so tests give their trackables identifiers from
    // 1 up.
    std::uint64_t trackable;
    Trigger trigger;
    std::uint64_t stamp;
    bool operator==(const Record& other) const {
        return trackable == other.trackable && trigger == other.trigger && stamp == other.stamp;
    }
};

// Lets GoogleTest print readable triples when a comparison fails; it finds the operator because it
// is in the namespace of Record.
inline std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{" << r.trackable << ", " << static_cast<int>(r.trigger) << ", " << r.stamp << "}";
}

inline Record recordOf(const pellin::EventZoneViolation& v) {
    return {v.getViolatingTrackId().value(), v.getZoneTriggerState(), static_cast<std::uint64_t>(v.getTimeStamp())};
}

}  // namespace event_zone_test
}  // namespace varnello
