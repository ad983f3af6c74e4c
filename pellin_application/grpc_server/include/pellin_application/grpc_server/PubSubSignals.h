#pragma once

// The five topic signals shared by the server and its PubSub calls. Each carries one published
// message (shared, never changed after queueing) and the target client id (empty: every client).
// Threading: emitted on the background-task worker; slots run there and must not block on a client.

#include <memory>
#include <string>

#include <ytl/Signal.h>

namespace varnello {
namespace pellin {
namespace protobuf {
class ServerMessage;
class ServerState;
class SensorState;
class ZoneState;
class JsonPush;
}  // namespace protobuf

namespace grpc_server {

struct PubSubSignals {
    template <typename Message>
    using TopicSignal = ytl::Signal<const std::shared_ptr<const Message>&, const std::string&>;

    TopicSignal<protobuf::ServerMessage> serverMessage;
    TopicSignal<protobuf::ServerState> serverState;
    TopicSignal<protobuf::SensorState> sensorState;
    TopicSignal<protobuf::ZoneState> zoneState;
    TopicSignal<protobuf::JsonPush> jsonPush;
};

/// Whether a publication for `target` reaches a subscriber `client` of the same topic: an empty
/// target reaches everyone, any other only that client.
inline bool isAddressedTo(const std::string& target, const std::string& client) {
    return target.empty() || target == client;
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
