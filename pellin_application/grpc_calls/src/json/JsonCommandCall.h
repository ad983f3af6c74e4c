#pragma once

// SendJsonText: one JSON command from a client to the command servers of the message board (PTZ,
// RULES, COUNTERLINE, SIMPLIFIED_SETTINGS), answered with the server's reply; a successful change
// of a counter line is pushed to every JSON_PUSH subscriber.
// Threading: the JSON family's loop; the command server runs on it; the push is queued.
// Failure mode: the statuses of runJsonCommand (3, 10, 12, 16).

#include "UnaryPipelineCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace json {

class JsonCommandCall : public UnaryPipelineCall<JsonCommandCall, protobuf::JsonMessage, protobuf::JsonMessage> {
public:
    static constexpr char NAME[] = "JsonCommandCall";
    static constexpr CallModule FAMILY = JSON;
    static constexpr auto METHOD = &PellinAsyncService::RequestSendJsonText;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

}  // namespace json
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
