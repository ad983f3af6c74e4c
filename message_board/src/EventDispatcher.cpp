#include <message_board/EventDispatcher.h>

#include <boost/core/demangle.hpp>

#include <logging_manager/LoggingManager.h>

namespace varnello {
namespace messaging {

namespace {

/// A key belongs to the group `prefix` when it is the group itself or continues with a colon. A
/// prefix that already ends with a colon, and the empty prefix, match as plain prefixes.
bool inGroup(const std::string& key, const std::string& prefix) {
    if (key.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    if (prefix.empty() || prefix.back() == ':' || key.size() == prefix.size()) {
        return true;
    }
    return key[prefix.size()] == ':';
}

}  // namespace

EventDispatcher::EventDispatcher() : logger(LoggingManager::getInstance().getLogger("MessageBoard")) {}

EventDispatcher::~EventDispatcher() = default;

void EventDispatcher::disconnect(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto count = connectionCounts.find(key);
    if (count == connectionCounts.end()) {
        return;
    }
    if (count->second > 1) {
        --count->second;
        return;
    }
    providers.erase(key);
    subscribers.erase(key);
    connectionCounts.erase(count);
}

template <typename Map>
void EventDispatcher::eraseGroup(Map& table, const std::string& prefix) {
    for (auto it = table.begin(); it != table.end();) {
        it = inGroup(it->first, prefix) ? table.erase(it) : std::next(it);
    }
}

void EventDispatcher::eraseAllGroups(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    eraseGroup(providers, prefix);
    eraseGroup(subscribers, prefix);
    eraseGroup(connectionCounts, prefix);
}

void EventDispatcher::reportTypeMismatch(const std::string& operation, const std::string& key,
                                         const std::type_info& requested) const {
    logger.errorStream() << "Refused to " << operation << " key '" << key << "' with value type "
                         << boost::core::demangle(requested.name()) << ": the key is in use with another value type";
}

}  // namespace messaging
}  // namespace varnello
