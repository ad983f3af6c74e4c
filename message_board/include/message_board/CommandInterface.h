#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <message_board/CallGuard.h>

class Logger;

namespace varnello {
namespace json {

/// Base of everything that serves JSON commands of one group.
class CommandInterface {
public:
    /// One command in flight, shared between the sender and the handler.
    struct InOutParameters {
        /// The "params" node of the command; absent when the command has none.
        boost::optional<boost::property_tree::ptree> params;
        /// The reply JSON, written by the handler.
        std::string reply;
        /// Set by the sender before dispatching; a failing handler clears it.
        bool success = false;
    };
    using Parameters = std::shared_ptr<InOutParameters>;

    virtual std::string group() const = 0;
    virtual ~CommandInterface() = default;
};

/// A JSON command server: subscribes one handler per command under "JSON:" + group on the
/// process-wide message board. Concrete servers call `subscribeToCommands()` at the end of their
/// constructor and `unsubscribe()` first thing in their destructor.
///
/// Handlers are registered through `subscribeCommand`, which ties them to the server's life: once
/// `unsubscribeCommands()` has returned (or the server is destroyed) no handler of the server runs,
/// a call that was already under way has finished, and a command that still reaches a handler is
/// answered with a FAIL reply.
///
/// A server removes only the subscriptions it made itself: when an owner rebuilds a server of the
/// same group, the old one may leave after the new one subscribed without taking the new one's
/// commands. Subscribing and unsubscribing are the owner's calls, never made at the same time.
class CommandInterfaceServer : public CommandInterface {
public:
    using Handler = std::function<void(const Parameters&)>;

    ~CommandInterfaceServer() override;

    virtual std::string key() const { return "JSON:" + group(); }
    virtual void subscribeToCommands() = 0;
    virtual void unsubscribe() = 0;

    /// The parameters of a command that needs them. Without parameters it logs "<command> call must
    /// have parameters" at error level and throws the property-tree JSON parser error "parameters
    /// node empty".
    static const boost::property_tree::ptree& requireParams(const InOutParameters& parameters,
                                                            const std::string& command, const Logger& logger);

protected:
    CommandInterfaceServer();
    CommandInterfaceServer(const CommandInterfaceServer&) = delete;
    CommandInterfaceServer& operator=(const CommandInterfaceServer&) = delete;

    /// Subscribes the handler under key() and the command name. Returns false when the board refused.
    bool subscribeCommand(const std::string& command, Handler handler);

    /// Undoes this server's own subscriptions on the board (a command another server of the group
    /// subscribed since stays its) and waits for handler calls in flight.
    void unsubscribeCommands();

    /// True once the server's handlers are shut off.
    bool commandsClosed() const;

private:
    std::shared_ptr<messaging::CallGuard> guard_;
    /// The command and the board's subscription id of each subscribeCommand not yet undone.
    std::vector<std::pair<std::string, std::uint64_t>> subscriptions_;
};

/// The FAIL answer of a command whose parameters or body failed: logs `Parsing JSON parameters for
/// "<command>" failed: '<what>` at error level, sets the reply to {"reply": "FAIL", "error": <what as a
/// JSON string>} and clears the success flag.
void replyParseFailure(const std::string& command, const std::exception& e,
                       CommandInterface::InOutParameters& parameters, const Logger& logger);

}  // namespace json
}  // namespace varnello
