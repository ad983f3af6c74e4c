#pragma once

// The records of the server's two work queues: background tasks (publications and state
// refreshes, served highest priority first) and subscription notices (served in arrival order).

#include <cstdint>
#include <memory>
#include <string>

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace varnello {
namespace pellin {
namespace grpc_server {

/// The topics of the publish/subscribe stream; the numbers are those of the service's PubSubTopic.
enum PubSubTopicValue : int {
    TOPIC_UNKNOWN = 0,
    TOPIC_CONNECTION_STATUS = 1,
    TOPIC_SERVER_MESSAGE = 2,
    TOPIC_SERVER_STATE = 3,
    TOPIC_SENSOR_STATE = 4,
    TOPIC_ZONE_STATE = 5,
    TOPIC_JSON_PUSH = 6,
};

enum BackgroundTaskType : std::int32_t {
    PUBLISH_MESSAGE = 0,      ///< deliver `message` on the signal of `topic`
    UPDATE_SERVER_STATE = 1,  ///< refresh the state file, then publish the new state
};

/// Priority of the state publication that a refresh produces: ahead of everything queued.
inline constexpr std::uint64_t STATE_PUBLICATION_PRIORITY = 1;

struct BackgroundTask {
    std::int32_t type = PUBLISH_MESSAGE;
    std::string clientUuid;  ///< empty: every subscriber
    std::uint64_t priority = 0;
    std::uint64_t sequence = 0;  ///< queueing order: equal priorities leave in it
    std::int32_t topic = TOPIC_UNKNOWN;
    std::shared_ptr<const google::protobuf::Message> message;  ///< empty for a refresh
};

/// Orders the priority queue as a max-heap on `priority`; equal priorities leave in queueing order,
/// so that a subscriber sees the publications of one topic in the order they were made.
struct BackgroundTaskComparator {
    bool operator()(const BackgroundTask& a, const BackgroundTask& b) const {
        return a.priority != b.priority ? a.priority < b.priority : a.sequence > b.sequence;
    }
};

struct PubSubCallbackParameter {
    PubSubCallbackParameter() = default;
    PubSubCallbackParameter(std::int32_t t, std::string client) : topic(t), clientUuid(std::move(client)) {}
    std::int32_t topic = TOPIC_UNKNOWN;
    std::string clientUuid;  ///< the client that subscribed
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
