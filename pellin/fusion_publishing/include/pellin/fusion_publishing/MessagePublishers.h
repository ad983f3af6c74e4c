#pragma once

#include <cstdint>

#include <logging_manager/LoggedComponent.h>
#include <pellin/clustering/ClusterMap.h>
#include <pellin/fusion_publishing/TCPPublisher.h>
#include <ytl/Frames.h>
#include <ytl/PointTypes.h>

namespace varnello {
namespace pellin {
namespace modules {

template <class Point>
class EventZoneProcessor;
class CounterLineManager;

// The publishers of the pipeline's per-frame output. Each builds its message from the frame's
// trackable map (time stamps in the messages are milliseconds) and hands it to publishProtobuf;
// without a client or with an invalid format the message is not built. Called from one pipeline
// thread (TCPPublisher's rule).

/// The tazmel object list (YObjectArray): x and y exchanged, the size as the rotated box's extents.
/// The sequence counts every call, also those that send nothing.
template <class Map>
class TazmelTrackableTCPPublisher : public TCPPublisher {
public:
    using TCPPublisher::TCPPublisher;
    void slot(const Map& trackables);

private:
    std::uint32_t sequence_ = 0;
};

/// The trackable list (YTrackableArray), no axis exchanged.
template <class Map>
class TrackablesTCPPublisher : public TCPPublisher {
public:
    using TCPPublisher::TCPPublisher;
    void slot(const Map& trackables);
};

/// The zone list (YZoneArray) of the event zones, with the frame's trackables inside each.
template <class Map, class Point>
class ZoneTCPPublisher : public TCPPublisher, public LoggedComponent {
public:
    ZoneTCPPublisher(int port, PublishFormat format, MessageBoundaryFormat boundary, const std::string& name = "");
    void slot(const Map& trackables, const EventZoneProcessor<Point>& zones);

private:
    std::uint32_t sequence_ = 0;
};

/// The counter-line crossings (YCounterLineObjectArray). With `countWithoutClients` the manager
/// counts every frame even when nothing is sent; the sequence counts sent messages only.
template <class Map>
class CounterLinesTCPPublisher : public TCPPublisher, public LoggedComponent {
public:
    CounterLinesTCPPublisher(int port, PublishFormat format, MessageBoundaryFormat boundary,
                             const std::string& name = "");
    void slot(CounterLineManager& manager, const Map& trackables, bool countWithoutClients);

private:
    std::uint32_t sequence_ = 0;
};

using WorldPoint = ytl::Cart<float, frames::World>;
using VehiclePoint = ytl::Cart<float, frames::Vehicle>;

extern template class TazmelTrackableTCPPublisher<varnello::modules::TrackableMap<frames::World>>;
extern template class TazmelTrackableTCPPublisher<varnello::modules::TrackableMap<frames::Vehicle>>;
extern template class TrackablesTCPPublisher<varnello::modules::TrackableMap<frames::World>>;
extern template class TrackablesTCPPublisher<varnello::modules::TrackableMap<frames::Vehicle>>;
extern template class ZoneTCPPublisher<varnello::modules::TrackableMap<frames::World>, WorldPoint>;
extern template class ZoneTCPPublisher<varnello::modules::TrackableMap<frames::Vehicle>, VehiclePoint>;
extern template class CounterLinesTCPPublisher<varnello::modules::TrackableMap<frames::World>>;
extern template class CounterLinesTCPPublisher<varnello::modules::TrackableMap<frames::Vehicle>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
