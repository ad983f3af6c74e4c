#pragma once

// The server messages that pipeline events become (fields not named keep their defaults).

#include <string>

#include <varnello/pellin/protobuf/server_message.pb.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

inline protobuf::ServerMessage stateMessage(protobuf::StateMessage::State state, const std::string& sensorIp,
                                            protobuf::MessageLevel level, const std::string& content) {
    protobuf::ServerMessage message;
    message.mutable_state_msg()->set_state(state);
    if (!sensorIp.empty()) {
        message.mutable_state_msg()->set_sensor_ip(sensorIp);
    }
    message.set_level(level);
    if (!content.empty()) {
        message.set_content(content);
    }
    return message;
}

inline protobuf::ServerMessage playMessage(protobuf::PlayMessage::State state) {
    protobuf::ServerMessage message;
    message.mutable_play_msg()->set_state(state);
    return message;
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
