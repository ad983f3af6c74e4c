/*
 * Feeds the trackables of one frame to a counter line manager and sends the crossings it reports
 * to TCP clients as one protobuf message. slot converts the map to states, lets the manager find
 * the crossings and only then decides whether a message goes out. A crossing carries just an
 * identifier and a direction, so counterLineObjects looks each one up in the same map for
 * position, speed and class.
 */
#include <pellin/fusion_publishing/MessagePublishers.h>

#include <pellin/fusion_publishing/TrackableStateMap.h>
#include <pellin/rules_events/CounterLineManager.h>
#include <varnello/pellin/protobuf/counter_line_trackable.pb.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

namespace pb = varnello::pellin::protobuf;
using filter::detection::UserDirectionType;

template <class Map>
pb::YCounterLineObjectArray counterLineObjects(const CounterLineManager::Result& crossings, const Map& trackables,
                                               std::uint32_t sequence, std::uint64_t milliseconds) {
    pb::YCounterLineObjectArray message;
    pb::YCounterLineObjectsHeader& header = *message.mutable_header();
    header.set_messagetype("DETECTION");
    header.set_sequence(sequence);
    header.set_timestamp(milliseconds);
    header.set_version("1.0.0");
    for (const auto& line : crossings) {
        for (const auto& crossing : line.second) {
            // Added before the lookup, so numobjects also counts crossings whose trackable is
            // gone; a trackable reported under two lines gives two objects with the same id.
            pb::YCounterLineObject& object = *message.add_object();
            const auto row = trackables.find(crossing.first);
            if (row == trackables.end()) {
                continue;  // a trackable no longer in the frame: an object without fields
            }
            const core::State& state =
                static_cast<const TrackableState&>(static_cast<const ::varnello::modules::MeasuredState&>(row->second));
            object.set_id(crossing.first.value());
            // Nanoseconds to whole milliseconds, rounded down: 1999999 becomes 1. This is the
            // row's own stamp, the header has the map's.
            object.set_timestamp(static_cast<const ytl::TimeStamp&>(row->second).value / 1000000);
            if (state.position) {
                object.mutable_position()->set_x(state.position->mean.x());
                object.mutable_position()->set_y(state.position->mean.y());
                object.mutable_position()->set_z(state.position->mean.z());
            }
            if (state.velocity) {
                object.set_speed(state.velocity->mean.norm());
            }
            object.set_objectclass(static_cast<const Classification&>(row->second).name());
            object.set_direction(crossing.second == UserDirectionType::FORWARD ? "FORWARD" : "BACKWARD");
            object.set_linename(line.first);
        }
    }
    header.set_numobjects(static_cast<std::uint64_t>(message.object_size()));
    return message;
}

}  // namespace

template <class Map>
CounterLinesTCPPublisher<Map>::CounterLinesTCPPublisher(int port, PublishFormat format, MessageBoundaryFormat boundary,
                                                        const std::string& name)
    : TCPPublisher(port, format, boundary, name), LoggedComponent("CounterLinesTCPPublisher") {}

template <class Map>
void CounterLinesTCPPublisher<Map>::slot(CounterLineManager& manager, const Map& trackables, bool countWithoutClients) {
    const bool sending = clientConnected() && publisherFormat() != INVALID;
    // With countWithoutClients the manager still gets the map when nobody can receive the result;
    // otherwise the frame never reaches it.
    if (!countWithoutClients && !sending) {
        return;
    }
    const filter::detection::TrackableStateMap states = getTrackableStateMap(trackables);
    const std::uint64_t milliseconds = static_cast<const ytl::TimeStamp&>(trackables).value / 1000000;
    const CounterLineManager::Result crossings = manager.populate(states, milliseconds);
    if (logger.isEnabled(LogLevel::trace)) {
        logger.traceStream() << "slot::1:" << states;
        logger.traceStream() << "populate:1:" << crossings;
    }
    // An empty result goes out only if the manager wants it, as a header with numobjects 0.
    if (!sending || (crossings.empty() && !manager.alwaysPublish())) {
        return;
    }
    // Counted past both returns, so frames that send nothing leave no gap in the numbers.
    ++sequence_;
    publishProtobuf(counterLineObjects(crossings, trackables, sequence_, milliseconds));
}

// The template bodies are in this file, so a map of another frame needs its own line here to link.
template class CounterLinesTCPPublisher<varnello::modules::TrackableMap<frames::World>>;
template class CounterLinesTCPPublisher<varnello::modules::TrackableMap<frames::Vehicle>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
