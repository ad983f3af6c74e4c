#pragma once

// The JSON command step of SendJsonText without a socket: reads the envelope
// {"group": G, "command": {"id": C, "params": {...}}}, checks C against the table of accepted
// commands and the caller's permission for it, hands the parameters to the command server of G
// over the message board and turns the result into a status, the reply text and, after a
// successful change of a counter line, the push for every JSON_PUSH subscriber. The parameters
// carry camera and sensor passwords: only the group and the command name are ever logged.
//
// Threading: runs on the caller's thread (the JSON family's loop); the command server runs on it
// inside `deliver`.
// Failure mode: the status; never throws.

#include <functional>
#include <string>
#include <unordered_map>

#include <logging_manager/Logger.h>
#include <message_board/CommandSender.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace json {

struct JsonCommandResult {
    int code = 0;
    std::string text;   ///< the status text
    std::string reply;  ///< the command server's reply (sent with status 0 only)
    std::string push;   ///< the counter-line state to push to every client; empty: none
};

/// What the step needs of its surroundings (stubbed by the fuzz target).
struct JsonCommandServices {
    /// Whether the caller holds the permission (0 configure-mode owner, 1 any client).
    std::function<bool(int permission)> permits;
    /// Throws when no PTZ camera processor exists.
    std::function<void()> checkPtz;
    /// Dispatches the command; false when no command server took it.
    std::function<bool(const varnello::json::CommandRequest&, const varnello::json::CommandInterface::Parameters&)>
        deliver;
};

/// The accepted commands and the permission each needs.
const std::unordered_map<std::string, int>& jsonCommandTable();

JsonCommandResult runJsonCommand(const std::string& text, const std::string& clientUuid,
                                 const JsonCommandServices& services, const Logger& logger);

}  // namespace json
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
