/*
 * Holds the one board instance and forwards key removals to its dispatcher under the joined group
 * and name. A board owns its dispatcher through a pointer that a move takes away, so the
 * operations test it first and report a moved-from board instead of using null. The end of the
 * file compiles the dispatcher's templates for the shared value types.
 */
#include <message_board/MessageBoard.h>

#include <logging_manager/LoggingManager.h>

namespace varnello {
namespace messaging {

// Constructed when the library is loaded, before any caller can reach it.
MessageBoard MessageBoard::instance_;

MessageBoard& MessageBoard::instance() { return instance_; }

// A new board has its dispatcher from the start; only a move leaves it without one.
MessageBoard::MessageBoard() : dispatcher(std::make_unique<EventDispatcher>()) {}

MessageBoard::MessageBoard(MessageBoard&& other) noexcept = default;
// The target's previous dispatcher is destroyed here, and its subscriptions and published values
// go with it.
MessageBoard& MessageBoard::operator=(MessageBoard&& other) noexcept = default;
MessageBoard::~MessageBoard() = default;

void MessageBoard::unsubscribe(const std::string& group, const std::string& key) {
    if (dispatcher) {
        dispatcher->disconnect(keyExpr(group, key));
    } else {
        reportMovedFrom();
    }
}

void MessageBoard::unsubscribe(const std::string& group, const std::string& key, EventDispatcher::SubscriptionId id) {
    if (dispatcher) {
        dispatcher->disconnect(keyExpr(group, key), id);
    } else {
        reportMovedFrom();
    }
}

void MessageBoard::unsubscribeAll(const std::string& group) {
    if (dispatcher) {
        dispatcher->eraseAllGroups(group);
    } else {
        reportMovedFrom();
    }
}

bool MessageBoard::reportMovedFrom() const {
    // The logger is looked up anew because the board's dispatcher, which holds one, is gone at
    // this point.
    LoggingManager::getInstance()
        .getLogger("MessageBoard")
        .error("A moved-from message board was used; the operation was ignored");
    // The templates in the header return this result directly: it reads as false for a bool and as
    // 0, a refused subscription, for an id.
    return false;
}

// These definitions answer the extern template declarations in the header, which stop including
// files from instantiating the same functions. Keep both lists alike: a declaration without its
// definition here can leave callers with an unresolved symbol.
template EventDispatcher::SubscriptionId EventDispatcher::connectWithId<int>(const std::string&, Subscriber<int>, bool);
template EventDispatcher::SubscriptionId EventDispatcher::connectWithId<bool>(const std::string&, Subscriber<bool>,
                                                                              bool);
template EventDispatcher::SubscriptionId
EventDispatcher::connectWithId<OptionalSecurityToken>(const std::string&, Subscriber<OptionalSecurityToken>, bool);
template bool EventDispatcher::dispatchProvider<int>(const std::string&, Provider<int>);
template bool EventDispatcher::dispatchProvider<bool>(const std::string&, Provider<bool>);
template bool EventDispatcher::dispatchProvider<OptionalSecurityToken>(const std::string&,
                                                                       Provider<OptionalSecurityToken>);
template bool EventDispatcher::dispatchValue<int>(const std::string&, const int&);
template bool EventDispatcher::dispatchValue<bool>(const std::string&, const bool&);
template bool EventDispatcher::dispatchValue<OptionalSecurityToken>(const std::string&, const OptionalSecurityToken&);
template int EventDispatcher::read<int>(const std::string&, const int&);
template bool EventDispatcher::read<bool>(const std::string&, const bool&);
template OptionalSecurityToken EventDispatcher::read<OptionalSecurityToken>(const std::string&,
                                                                            const OptionalSecurityToken&);

}  // namespace messaging
}  // namespace varnello
