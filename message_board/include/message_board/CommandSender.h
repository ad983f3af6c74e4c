#pragma once

#include <functional>
#include <string>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <message_board/CommandInterface.h>

namespace varnello {
namespace messaging {
class MessageBoard;
}

namespace json {

/// The command of a request envelope {"group": ..., "command": {"id": ..., "params": ...}}.
struct CommandRequest {
    std::string group;
    std::string id;
    boost::optional<boost::property_tree::ptree> params;
};

/// How a command ended: a gRPC status code, its text, and the reply JSON of the command server.
struct CommandOutcome {
    int status = 0;
    std::string statusText;
    std::string reply;
};

/// The sending side of the JSON commands: reads the envelope, checks the permission on the group
/// and the command together, and hands the command to the server of its group over the board.
class CommandSender {
public:
    static constexpr int STATUS_OK = 0;
    static constexpr int STATUS_INVALID_ARGUMENT = 3;
    static constexpr int STATUS_ABORTED = 10;
    /// Refused commands are answered with 16 (gRPC's code for an unauthenticated caller).
    static constexpr int STATUS_PERMISSION_DENIED = 16;

    /// Whether the caller may send this command of this group.
    using PermissionCheck = std::function<bool(const std::string& group, const std::string& id)>;
    /// Runs after the permission check, before the dispatch (for example to make sure the server of
    /// the group exists); an exception ends the command with status 10.
    using Preparation = std::function<void(const CommandRequest&)>;

    explicit CommandSender(messaging::MessageBoard& board);

    /// Not valid JSON: status 3, "Parsing JSON message failed: '<reason>' in: <text>". A missing
    /// member or an error before or inside the handler: status 10 with the error's text. Refused:
    /// status 16. A command that no server answers fails with a FAIL reply and status 3, like a
    /// command whose server reports failure; success is status 0, "JSON received and call passed".
    CommandOutcome send(const std::string& text, const PermissionCheck& permitted,
                        const Preparation& prepare = Preparation()) const;

    /// Dispatches the command on "JSON:" + group + ":" + id. Returns false, with a FAIL reply in the
    /// record and its success cleared, when no server took it.
    bool deliver(const CommandRequest& request, const CommandInterface::Parameters& parameters) const;

private:
    messaging::MessageBoard& board_;
};

}  // namespace json
}  // namespace varnello
