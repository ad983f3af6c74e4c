#pragma once

// The JSON command step of SendJsonText without a socket: reads the envelope
// {"group": G, "command": {"id": C, "params": {...}}}, checks C against the table of accepted
// commands and the caller's permission for it, hands the parameters to the command server of G
// over the message board and turns the result into a status, the reply text and, after a
// successful change of a counter line, the push for every JSON_PUSH subscriber. The parameters
// carry camera and sensor passwords: only the group and the command name are ever logged.
//
// The step comes in two phases, so that a command server that waits (a PTZ command waiting for
// a camera) can run off the caller's thread: `prepareJsonCommand` reads and checks the envelope
// (it asks `permits` and `checkPtz`), `deliverJsonCommand` hands the prepared command on (only
// `deliver`) and makes the result; `runJsonCommand` runs both on one thread.
// Threading: prepare on the caller's thread; deliver on any one thread, the command server runs
// on it inside `deliver`.
// Failure mode: the status; never throws.

#include <functional>
#include <string>
#include <memory>
#include <unordered_map>
#include <variant>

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

/// A command that passed the checks, ready for its group's command server.
struct PreparedJsonCommand {
    varnello::json::CommandRequest request;
    std::shared_ptr<varnello::json::CommandInterface::InOutParameters> parameters;
};

/// The command to deliver, or the result of a command that ends here (broken JSON, a missing
/// member, a refusal, a failed PTZ check).
std::variant<JsonCommandResult, PreparedJsonCommand> prepareJsonCommand(const std::string& text,
                                                                        const std::string& clientUuid,
                                                                        const JsonCommandServices& services,
                                                                        const Logger& logger);

/// Hands the command to `deliver` and turns its outcome into the result; a command server that
/// throws ends with 10.
JsonCommandResult deliverJsonCommand(const PreparedJsonCommand& command, const JsonCommandServices& services,
                                     const Logger& logger);

/// Both phases on the caller's thread.
JsonCommandResult runJsonCommand(const std::string& text, const std::string& clientUuid,
                                 const JsonCommandServices& services, const Logger& logger);

}  // namespace json
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
