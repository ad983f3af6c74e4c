#pragma once

#include <memory>
#include <string>
#include <utility>

#include <message_board/EventDispatcher.h>
#include <message_board/SecurityToken.h>

namespace varnello {
namespace messaging {

/// The process-wide keyed message board. A key is a group and a name joined by a colon; every
/// operation is carried out by the board's EventDispatcher. The one instance is data of this
/// library and keeps default visibility, so every library reaches the same board.
class __attribute__((visibility("default"))) MessageBoard {
public:
    static MessageBoard& instance();

    MessageBoard(MessageBoard&& other) noexcept;
    MessageBoard& operator=(MessageBoard&& other) noexcept;
    MessageBoard(const MessageBoard&) = delete;
    MessageBoard& operator=(const MessageBoard&) = delete;
    ~MessageBoard();

    /// Subscribes to the key; a value published before by provider reaches the subscriber at once.
    /// Returns false (and logs) when the key is bound to another value type.
    template <typename T>
    bool subscribeToUpdate(const std::string& group, const std::string& key,
                           EventDispatcher::Subscriber<T> subscriber) {
        return dispatcher ? dispatcher->connect<T>(keyExpr(group, key), std::move(subscriber), false)
                          : reportMovedFrom();
    }

    /// As subscribeToUpdate, and returns the subscription's id, by which unsubscribe(group, key, id)
    /// undoes this subscription alone; 0 when refused.
    template <typename T>
    EventDispatcher::SubscriptionId subscribeWithId(const std::string& group, const std::string& key,
                                                    EventDispatcher::Subscriber<T> subscriber) {
        return dispatcher ? dispatcher->connectWithId<T>(keyExpr(group, key), std::move(subscriber), false)
                          : reportMovedFrom();
    }

    /// Publishes a provider (a callable taking nothing) as the key's current value, or sends a value
    /// to the key's present subscriber. Returns true when a subscriber received the value.
    template <typename T = void, typename A>
    bool dispatch(const std::string& group, const std::string& key, A&& argument) {
        return dispatcher ? dispatcher->dispatch<T>(keyExpr(group, key), std::forward<A>(argument)) : reportMovedFrom();
    }

    /// The current value published by provider under the key, or the default.
    template <typename T>
    T read(const std::string& group, const std::string& key, const T& defaultValue) {
        if (!dispatcher) {
            reportMovedFrom();
            return defaultValue;
        }
        return dispatcher->read<T>(keyExpr(group, key), defaultValue);
    }

    /// Undoes one subscription of the key; the last one removes the key altogether.
    void unsubscribe(const std::string& group, const std::string& key);

    /// Undoes the subscription `id` of subscribeWithId, leaving a later subscriber of the key in place
    /// (see EventDispatcher::disconnect(key, id)).
    void unsubscribe(const std::string& group, const std::string& key, EventDispatcher::SubscriptionId id);

    /// Removes every key of the group: the keys equal to `group` or beginning with `group` and a
    /// colon (a text that ends with a colon matches as it stands, and the empty text matches every
    /// key). A group whose name merely begins the same way is left alone.
    void unsubscribeAll(const std::string& group);

protected:
    MessageBoard();

    static std::string keyExpr(const std::string& group, const std::string& key) { return group + ":" + key; }

private:
    bool reportMovedFrom() const;

    std::unique_ptr<EventDispatcher> dispatcher;

    static MessageBoard instance_;
};

// Value types of the security contract, compiled once into the board's library.
extern template EventDispatcher::SubscriptionId EventDispatcher::connectWithId<int>(const std::string&, Subscriber<int>,
                                                                                    bool);
extern template EventDispatcher::SubscriptionId EventDispatcher::connectWithId<bool>(const std::string&,
                                                                                     Subscriber<bool>, bool);
extern template EventDispatcher::SubscriptionId
EventDispatcher::connectWithId<OptionalSecurityToken>(const std::string&, Subscriber<OptionalSecurityToken>, bool);
extern template bool EventDispatcher::dispatchProvider<int>(const std::string&, Provider<int>);
extern template bool EventDispatcher::dispatchProvider<bool>(const std::string&, Provider<bool>);
extern template bool EventDispatcher::dispatchProvider<OptionalSecurityToken>(const std::string&,
                                                                              Provider<OptionalSecurityToken>);
extern template bool EventDispatcher::dispatchValue<int>(const std::string&, const int&);
extern template bool EventDispatcher::dispatchValue<bool>(const std::string&, const bool&);
extern template bool EventDispatcher::dispatchValue<OptionalSecurityToken>(const std::string&,
                                                                           const OptionalSecurityToken&);
extern template int EventDispatcher::read<int>(const std::string&, const int&);
extern template bool EventDispatcher::read<bool>(const std::string&, const bool&);
extern template OptionalSecurityToken EventDispatcher::read<OptionalSecurityToken>(const std::string&,
                                                                                   const OptionalSecurityToken&);

}  // namespace messaging
}  // namespace varnello
