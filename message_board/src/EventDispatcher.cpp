/*
 * Removes subscriptions and published values from the board's tables. Four tables share the same
 * keys and one mutex: providers, the stored subscriber, the ids of the live connections and the id
 * that owns the stored subscriber. A key stays while a connection is left after a disconnect; when
 * the last one goes, its entries leave the four tables together.
 */
#include <message_board/EventDispatcher.h>

#include <algorithm>

#include <boost/core/demangle.hpp>

#include <logging_manager/LoggingManager.h>

namespace varnello {
namespace messaging {

namespace {

/// A key belongs to the group `prefix` when it is the group itself or continues with a colon. A
/// prefix that already ends with a colon, and the empty prefix, match as plain prefixes.
bool inGroup(const std::string& key, const std::string& prefix) {
    // A key shorter than the prefix compares unequal and is refused here, which keeps the index
    // below in range.
    if (key.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    if (prefix.empty() || prefix.back() == ':' || key.size() == prefix.size()) {
        return true;
    }
    // With the prefix "JSON:a", the key "JSON:a:run" matches and "JSON:ab:run" does not.
    return key[prefix.size()] == ':';
}

}  // namespace

EventDispatcher::EventDispatcher() : logger(LoggingManager::getInstance().getLogger("MessageBoard")) {}

EventDispatcher::~EventDispatcher() = default;

void EventDispatcher::disconnect(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto live = connections.find(key);
    if (live == connections.end()) {
        return;
    }
    if (live->second.size() > 1) {
        // Without an id the first one in the list goes, and the stored subscriber stays.
        live->second.erase(live->second.begin());
        return;
    }
    eraseKey(key);
}

void EventDispatcher::disconnect(const std::string& key, SubscriptionId id) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto live = connections.find(key);
    if (live == connections.end()) {
        return;
    }
    auto& ids = live->second;
    const auto connect = std::find(ids.begin(), ids.end(), id);
    if (connect == ids.end()) {
        return;
    }
    ids.erase(connect);
    if (ids.empty()) {
        eraseKey(key);
        return;
    }
    // Only the owner's departure clears the stored subscriber. With ids 4 and 7 and 7 stored,
    // removing 4 leaves the subscriber, while removing 7 clears it and keeps the provider.
    const auto stored = subscriberIds.find(key);
    if (stored != subscriberIds.end() && stored->second == id) {
        subscribers.erase(key);
        subscriberIds.erase(stored);
    }
}

// The caller must hold the mutex, which is not recursive.
void EventDispatcher::eraseKey(const std::string& key) {
    providers.erase(key);
    subscribers.erase(key);
    connections.erase(key);
    subscriberIds.erase(key);
}

template <typename Map>
void EventDispatcher::eraseGroup(Map& table, const std::string& prefix) {
    for (auto it = table.begin(); it != table.end();) {
        // erase returns the next valid iterator; advancing an erased one would be undefined.
        it = inGroup(it->first, prefix) ? table.erase(it) : std::next(it);
    }
}

void EventDispatcher::eraseAllGroups(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    eraseGroup(providers, prefix);
    eraseGroup(subscribers, prefix);
    eraseGroup(connections, prefix);
    eraseGroup(subscriberIds, prefix);
}

void EventDispatcher::reportTypeMismatch(const std::string& operation, const std::string& key,
                                         const std::type_info& requested) const {
    logger.errorStream() << "Refused to " << operation << " key '" << key << "' with value type "
                         << boost::core::demangle(requested.name()) << ": the key is in use with another value type";
}

}  // namespace messaging
}  // namespace varnello
