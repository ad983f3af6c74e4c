#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include <logging_manager/Logger.h>

namespace varnello {
namespace messaging {

class MessageBoard;

/// Keyed exchange of values between parties that do not know each other.
///
/// Under each key it holds at most one value provider (the current value), at most one subscriber
/// and the connects not yet undone, each with its own id. Values are type-erased; a key is bound to
/// the value type of the entries it holds, and an operation that names another type is refused and
/// logged. Every operation takes the one mutex; callables run outside it except as noted.
class EventDispatcher {
public:
    template <typename T>
    using Provider = std::function<T()>;
    template <typename T>
    using Subscriber = std::function<void(const T&)>;
    /// Names one connect; never 0, which marks a refused one.
    using SubscriptionId = std::uint64_t;

    EventDispatcher();
    ~EventDispatcher();
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    /// Stores the subscriber of the key (replacing an earlier one) and counts the connect. A stored
    /// provider is evaluated and its value given to the new subscriber at once, under the lock; with
    /// `consume` the provider is forgotten afterwards. Returns false when the key holds another type.
    template <typename T>
    bool connect(const std::string& key, Subscriber<T> subscriber, bool consume) {
        return connectWithId<T>(key, std::move(subscriber), consume) != 0;
    }

    /// As connect, and returns the connect's id for disconnect(key, id); 0 when refused.
    template <typename T>
    SubscriptionId connectWithId(const std::string& key, Subscriber<T> subscriber, bool consume);

    /// Stores the provider as the key's current value and delivers its value to the subscriber, if
    /// any, outside the lock. Returns true when a subscriber was called.
    template <typename T>
    bool dispatchProvider(const std::string& key, Provider<T> provider);

    /// Delivers the value to the key's present subscriber, outside the lock; nothing is stored.
    /// Returns true when a subscriber was called.
    template <typename T>
    bool dispatchValue(const std::string& key, const T& value);

    /// Publishes by provider when the argument is a callable taking nothing (and not itself the
    /// value type), otherwise sends the argument as a value. T may be left to deduction.
    template <typename T = void, typename A>
    bool dispatch(const std::string& key, A&& argument);

    /// The stored provider's current value, or the default.
    template <typename T>
    T read(const std::string& key, const T& defaultValue);

    /// Undoes one connect, the oldest; the last one removes the key's provider, subscriber and count.
    void disconnect(const std::string& key);

    /// Undoes the connect `id` alone, once (an id already undone, or erased with its group, does
    /// nothing). The subscriber goes with it only when that connect stored it: a subscriber that a
    /// later connect put in its place stays, so a party leaving late never takes its successor's
    /// subscription. The last connect removes the key's provider too.
    void disconnect(const std::string& key, SubscriptionId id);

private:
    friend class MessageBoard;

    using Table = std::unordered_map<std::string, std::any>;

    /// Removes from one table every key of the group `prefix` (see MessageBoard::unsubscribeAll).
    template <typename Map>
    static void eraseGroup(Map& table, const std::string& prefix);
    void eraseAllGroups(const std::string& prefix);

    /// True when the key's entries are absent or hold callables of value type T. Callers hold mutex.
    template <typename T>
    bool boundTo(const std::string& key) const;
    void reportTypeMismatch(const std::string& operation, const std::string& key,
                            const std::type_info& requested) const;
    /// Gives the value to the key's subscriber, if any, once the held lock is released. Returns
    /// true when a subscriber was called.
    template <typename T>
    bool deliver(std::unique_lock<std::mutex>& lock, const std::string& key, const T& value);

    /// Removes every entry of the key. Callers hold mutex.
    void eraseKey(const std::string& key);

    mutable std::mutex mutex;
    Table providers;
    Table subscribers;
    /// The ids of the connects not yet undone, oldest first; the present subscriber's is the last.
    std::unordered_map<std::string, std::vector<SubscriptionId>> connections;
    /// The id of the connect that stored the key's present subscriber.
    std::unordered_map<std::string, SubscriptionId> subscriberIds;
    SubscriptionId lastId = 0;
    Logger logger;
};

namespace detail {
template <typename A, typename T, typename = void>
struct IsProviderOf : std::false_type {};
template <typename A, typename T>
struct IsProviderOf<A, T, std::enable_if_t<std::is_invocable_r<T, A&>::value>>
    : std::bool_constant<!std::is_same<std::decay_t<A>, T>::value> {};

template <typename T, typename A>
struct DispatchType {
    using type = T;
};
template <typename A>
struct DispatchType<void, A> {
    template <typename X, bool = std::is_invocable<X&>::value>
    struct Pick {
        using type = std::decay_t<X>;
    };
    template <typename X>
    struct Pick<X, true> {
        using type = std::decay_t<std::invoke_result_t<X&>>;
    };
    using type = typename Pick<A>::type;
};
}  // namespace detail

template <typename T>
bool EventDispatcher::boundTo(const std::string& key) const {
    const auto provider = providers.find(key);
    if (provider != providers.end() && provider->second.type() != typeid(Provider<T>)) {
        return false;
    }
    const auto subscriber = subscribers.find(key);
    return subscriber == subscribers.end() || subscriber->second.type() == typeid(Subscriber<T>);
}

template <typename T>
EventDispatcher::SubscriptionId EventDispatcher::connectWithId(const std::string& key, Subscriber<T> subscriber,
                                                               bool consume) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (boundTo<T>(key)) {
            const auto provider = providers.find(key);
            if (provider != providers.end()) {
                const auto& stored = std::any_cast<const Provider<T>&>(provider->second);
                if (stored) {
                    subscriber(stored());
                    if (consume) {
                        providers.erase(provider);
                    }
                }
            }
            subscribers[key] = std::move(subscriber);
            const SubscriptionId id = ++lastId;
            connections[key].push_back(id);
            subscriberIds[key] = id;
            return id;
        }
    }
    reportTypeMismatch("subscribe", key, typeid(T));
    return 0;
}

template <typename T>
bool EventDispatcher::deliver(std::unique_lock<std::mutex>& lock, const std::string& key, const T& value) {
    const auto subscriber = subscribers.find(key);
    if (subscriber == subscribers.end()) {
        return false;
    }
    Subscriber<T> call = std::any_cast<const Subscriber<T>&>(subscriber->second);
    lock.unlock();
    call(value);
    return true;
}

template <typename T>
bool EventDispatcher::dispatchProvider(const std::string& key, Provider<T> provider) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!boundTo<T>(key)) {
        lock.unlock();
        reportTypeMismatch("dispatch", key, typeid(T));
        return false;
    }
    auto& stored = providers[key];
    stored = std::move(provider);
    T value = std::any_cast<const Provider<T>&>(stored)();
    return deliver<T>(lock, key, value);
}

template <typename T>
bool EventDispatcher::dispatchValue(const std::string& key, const T& value) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!boundTo<T>(key)) {
        lock.unlock();
        reportTypeMismatch("dispatch", key, typeid(T));
        return false;
    }
    return deliver<T>(lock, key, value);
}

template <typename T, typename A>
bool EventDispatcher::dispatch(const std::string& key, A&& argument) {
    using Value = typename detail::DispatchType<T, A>::type;
    if constexpr (detail::IsProviderOf<A, Value>::value) {
        return dispatchProvider<Value>(key, Provider<Value>(std::forward<A>(argument)));
    } else {
        return dispatchValue<Value>(key, static_cast<const Value&>(argument));
    }
}

template <typename T>
T EventDispatcher::read(const std::string& key, const T& defaultValue) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (boundTo<T>(key)) {
            const auto provider = providers.find(key);
            if (provider == providers.end()) {
                return defaultValue;
            }
            const auto& stored = std::any_cast<const Provider<T>&>(provider->second);
            return stored ? stored() : defaultValue;
        }
    }
    reportTypeMismatch("read", key, typeid(T));
    return defaultValue;
}

}  // namespace messaging
}  // namespace varnello
