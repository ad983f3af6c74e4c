/*
 * Puts command handlers on the message board and shuts them off when their server goes.
 * subscribeCommand wraps the handler in a call that first takes a pass from the guard, and keeps
 * the subscription id. unsubscribeCommands uses those ids to leave other servers' subscriptions
 * alone, then closes the guard. Handlers answer through the shared parameters object.
 */
#include <message_board/CommandInterface.h>

#include <type_traits>

#include <boost/property_tree/json_parser/error.hpp>

#include <logging_manager/Logger.h>
#include <message_board/JsonText.h>
#include <message_board/MessageBoard.h>

namespace varnello {
namespace json {

static_assert(std::is_same<messaging::EventDispatcher::SubscriptionId, std::uint64_t>::value,
              "the server keeps the board's subscription ids");

CommandInterfaceServer::CommandInterfaceServer() : guard_(messaging::CallGuard::create()) {}

// group() and key() are out of reach here, so only the handlers are shut off; the server's
// unsubscribe() removes its keys from the board.
CommandInterfaceServer::~CommandInterfaceServer() { guard_->close(); }

bool CommandInterfaceServer::subscribeCommand(const std::string& command, Handler handler) {
    if (guard_->isClosed()) {
        // A closed guard stays closed, so a new one serves the new subscriptions; wrappers made
        // earlier keep the old guard and go on refusing.
        guard_ = messaging::CallGuard::create();
    }
    std::shared_ptr<messaging::CallGuard> guard = guard_;
    auto guarded = [guard, command, handler = std::move(handler)](const Parameters& parameters) {
        // Held until the handler returns or throws, which is what makes close() wait for it.
        const messaging::CallGuard::Pass pass = guard->enter();
        if (!pass) {
            if (parameters) {
                parameters->success = false;
                parameters->reply = failReply("The command server of \"" + command + "\" has shut down");
            }
            return;
        }
        handler(parameters);
    };
    const auto id = messaging::MessageBoard::instance().subscribeWithId<Parameters>(key(), command, std::move(guarded));
    if (id == 0) {
        return false;
    }
    subscriptions_.emplace_back(command, id);
    return true;
}

void CommandInterfaceServer::unsubscribeCommands() {
    auto& board = messaging::MessageBoard::instance();
    for (const auto& subscription : subscriptions_) {
        board.unsubscribe(key(), subscription.first, subscription.second);
    }
    subscriptions_.clear();
    // Closing also stops a wrapper that is entered after its key was removed, and waits for
    // handlers running on other threads.
    guard_->close();
}

bool CommandInterfaceServer::commandsClosed() const { return guard_->isClosed(); }

const boost::property_tree::ptree& CommandInterfaceServer::requireParams(const InOutParameters& parameters,
                                                                         const std::string& command,
                                                                         const Logger& logger) {
    if (!parameters.params) {
        logger.error(command + " call must have parameters");
        // The thrown type derives from std::exception, so a handler can pass it to
        // replyParseFailure.
        throw boost::property_tree::json_parser::json_parser_error("parameters node empty", "", 0);
    }
    return *parameters.params;
}

void replyParseFailure(const std::string& command, const std::exception& e,
                       CommandInterface::InOutParameters& parameters, const Logger& logger) {
    logger.error("Parsing JSON parameters for \"" + command + "\" failed: '" + e.what());
    parameters.reply = std::string("{\"reply\": \"FAIL\", \"error\": ") + quote(e.what()) + "}";
    parameters.success = false;
}

}  // namespace json
}  // namespace varnello
