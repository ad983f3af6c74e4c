/*
 * Converts maps of trackables into protobuf messages and hands them to publishProtobuf. Both
 * publishers skip the work when no client is connected or the format is INVALID, then write one
 * message per map with one entry per row, leaving out fields whose state value is absent. The
 * tazmel variant exchanges x and y of position and velocity and sends the extents of the turned
 * box. The other keeps the axes and sends box size and heading separately.
 */
#include <pellin/fusion_publishing/MessagePublishers.h>

#include <cmath>

#include <varnello/pellin/protobuf/ytrackable.pb.h>
#include <varnello/tazmel/protobuf/YObject.pb.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

namespace tazmel = varnello::tazmel::protobuf;
namespace pb = varnello::pellin::protobuf;

constexpr std::uint64_t NANOSECONDS_PER_MILLISECOND = 1000000;

template <class Row>
const core::State& stateOf(const Row& row) {
    return static_cast<const TrackableState&>(static_cast<const ::varnello::modules::MeasuredState&>(row));
}

// Integer division drops the rest: 1999999 ns becomes 1 ms.
template <class Row>
std::uint64_t millisecondsOf(const Row& row) {
    return static_cast<const ytl::TimeStamp&>(row).value / NANOSECONDS_PER_MILLISECOND;
}

/// x and y exchanged, as the tazmel clients expect.
void setExchanged(tazmel::Vector3& out, const Eigen::Vector3f& value) {
    out.set_x(value.y());
    out.set_y(value.x());
    out.set_z(value.z());
}

void set(pb::Vector3& out, const Eigen::Vector3f& value) {
    out.set_x(value.x());
    out.set_y(value.y());
    out.set_z(value.z());
}

// Person wins over vehicle when a classification answers to both; one that answers to neither is
// sent as UNIDENTIFIED.
tazmel::YObject::ObjectClass objectClass(const Classification& classification) {
    if (classification.is(Classification::person)) {
        return tazmel::YObject::HUMAN;
    }
    return classification.is(Classification::vehicle) ? tazmel::YObject::VEHICLE : tazmel::YObject::UNIDENTIFIED;
}

// Sums the flags of the matching classes, each added at most once. A classification that answers
// to passengerVehicle, commercialVehicle and vehicle gives PASSENGER_VEHICLE + VEHICLE, as the
// first chain stops at its first hit. No match gives 0.
std::uint32_t classFlags(const Classification& classification) {
    using Flags = pb::TrackableClass;
    std::uint32_t flags = 0;
    // At most one kind of vehicle, in this order of priority.
    if (classification.is(Classification::trainVehicle)) {
        flags += Flags::TRAIN_VEHICLE;
    } else if (classification.is(Classification::twoWheelerVehicle)) {
        flags += Flags::TWOWHEELER_VEHICLE;
    } else if (classification.is(Classification::passengerVehicle)) {
        flags += Flags::PASSENGER_VEHICLE;
    } else if (classification.is(Classification::commercialVehicle)) {
        flags += Flags::COMMERCIAL_VEHICLE;
    }
    // Unlike the chain above, these are tested independently, so several can contribute. The table
    // points to the class constants instead of copying them.
    const std::pair<const Classification*, std::uint32_t> others[] = {
        {&Classification::bicycle, Flags::BICYCLE},
        {&Classification::person, Flags::PERSON},
        {&Classification::vehicle, Flags::VEHICLE},
        {&Classification::mobile, Flags::MOBILE},
        {&Classification::stationary, Flags::STATIONARY},
        {&Classification::clutter, Flags::CLUTTER},
        {&Classification::wall, Flags::WALL},
        {&Classification::ground, Flags::GROUND},
        {&Classification::movable, Flags::MOVABLE},
        {&Classification::immovable, Flags::IMMOVABLE},
    };
    for (const auto& other : others) {
        if (classification.is(*other.first)) {
            flags += other.second;
        }
    }
    return flags;
}

}  // namespace

template <class Map>
void TazmelTrackableTCPPublisher<Map>::slot(const Map& trackables) {
    // Counted before the early return, so maps that are not sent also use up a number and a client
    // that connects later need not see the sequence begin at 1.
    ++sequence_;
    if (!clientConnected() || publisherFormat() == INVALID) {
        return;
    }
    tazmel::YObjectArray message;
    tazmel::Header& header = *message.mutable_header();
    header.set_frame_id("varnello");
    header.set_sequence(sequence_);
    header.set_timestamp(static_cast<const ytl::TimeStamp&>(trackables).value / NANOSECONDS_PER_MILLISECOND);
    for (const auto& row : trackables) {
        const core::State& state = stateOf(row.second);
        tazmel::YObject& object = *message.add_object();
        object.set_id(row.first.value());
        object.set_timestamp(millisecondsOf(row.second));
        object.set_object_class(objectClass(static_cast<const Classification&>(row.second)));
        if (state.position) {
            setExchanged(*object.mutable_position(), state.position->mean);
        }
        // Size is sent as the sides of the axis-parallel box that encloses the turned one, which
        // takes the heading as well as the dimensions; with either missing, no size is set. Length
        // 4 and width 2 give x 4 and y 2 at heading 0, and x 2 and y 4 at a quarter turn. The
        // absolute values keep the sides positive for every heading.
        if (state.dimensions && state.heading) {
            const double a = state.heading->mean;
            const double length = state.dimensions->length;
            const double width = state.dimensions->width;
            tazmel::Vector3& size = *object.mutable_size();
            size.set_x(static_cast<float>(std::abs(width * std::sin(a)) + std::abs(length * std::cos(a))));
            size.set_y(static_cast<float>(std::abs(length * std::sin(a)) + std::abs(width * std::cos(a))));
            size.set_z(state.dimensions->height);
        }
        if (state.velocity) {
            setExchanged(*object.mutable_velocity(), state.velocity->mean);
        }
    }
    // Reached for an empty map too, which then sends a header without objects.
    publishProtobuf(message);
}

template <class Map>
void TrackablesTCPPublisher<Map>::slot(const Map& trackables) {
    if (!clientConnected() || publisherFormat() == INVALID) {
        return;
    }
    pb::YTrackableArray message;
    message.set_timestamp(static_cast<const ytl::TimeStamp&>(trackables).value / NANOSECONDS_PER_MILLISECOND);
    // Id, time stamp, class flags and centroid are written for every row; the other fields depend
    // on what the state holds. A row's stamp is its own and may differ from the message's.
    for (const auto& row : trackables) {
        const core::State& state = stateOf(row.second);
        pb::YTrackable& trackable = *message.add_trackable();
        trackable.set_id(row.first.value());
        trackable.set_timestamp(millisecondsOf(row.second));
        trackable.mutable_trackable_class()->set_trackableclassflags(
            classFlags(static_cast<const Classification&>(row.second)));
        if (state.position) {
            set(*trackable.mutable_position(), state.position->mean);
        }
        // These are the box's own sides, not turned by the heading, which follows as a separate
        // field.
        if (state.dimensions) {
            set(*trackable.mutable_size(),
                Eigen::Vector3f(state.dimensions->length, state.dimensions->width, state.dimensions->height));
        }
        if (state.velocity) {
            set(*trackable.mutable_velocity(), state.velocity->mean);
        }
        set(*trackable.mutable_centroid(), state.centroid());
        if (state.acceleration) {
            set(*trackable.mutable_acceleration(), state.acceleration->mean);
        }
        if (state.heading) {
            trackable.set_heading(state.heading->mean);
        }
        if (state.headingRate) {
            trackable.set_heading_rate(state.headingRate->mean);
        }
    }
    publishProtobuf(message);
}

// Only the world and vehicle frames are instantiated, so a publisher for another frame needs a
// line here.
template class TazmelTrackableTCPPublisher<varnello::modules::TrackableMap<frames::World>>;
template class TazmelTrackableTCPPublisher<varnello::modules::TrackableMap<frames::Vehicle>>;
template class TrackablesTCPPublisher<varnello::modules::TrackableMap<frames::World>>;
template class TrackablesTCPPublisher<varnello::modules::TrackableMap<frames::Vehicle>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
