#pragma once

// A keyed cache of the HTTP layer, shared by all its connections: group -> key -> entry with an
// expiry time, a value and two optional callbacks.
//
// Threading: every operation takes the cache's mutex; callbacks run on the sweeping thread after
// the mutex is released, so a callback may take other locks (a handler's) and call the cache.
// Failure mode: none; an expired entry is invisible to get and goes at the next sweep.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <http_utils/PellinSecurityToken.h>

namespace varnello {
namespace http_utils {

using CacheClock = std::function<std::chrono::system_clock::time_point()>;

template <typename Value>
class Cache {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    /// Called at every sweep while the entry lives; true removes the entry.
    using Callback = std::function<bool(TimePoint now)>;
    /// Called once when a sweep finds the entry expired and removes it.
    using ExpiredCallback = std::function<void()>;
    static constexpr long DEFAULT_LIFETIME_MS = 60000;

    struct CacheData {
        TimePoint expiry;
        Value value;
        Callback callback;
        ExpiredCallback onExpired;
    };

    explicit Cache(CacheClock clock = [] { return std::chrono::system_clock::now(); }) : clock_(std::move(clock)) {}

    TimePoint now() const { return clock_(); }

    /// Creates the entry or replaces its value and expiry; callbacks already set stay, a given
    /// onExpired replaces the old one.
    void add(const std::string& group, const std::string& key, Value value,
             std::optional<long> lifetimeMs = std::nullopt, ExpiredCallback onExpired = {}) {
        const TimePoint expiry = clock_() + std::chrono::milliseconds(lifetimeMs.value_or(DEFAULT_LIFETIME_MS));
        std::lock_guard<std::mutex> lock(mutex_);
        CacheData& data = groups_[group][key];
        data.expiry = expiry;
        data.value = std::move(value);
        if (onExpired) {
            data.onExpired = std::move(onExpired);
        }
    }

    /// False and no change when the key exists in the group (expired or not).
    bool insert(const std::string& group, const std::string& key, Value value, std::optional<long> lifetimeMs,
                Callback callback) {
        const TimePoint expiry = clock_() + std::chrono::milliseconds(lifetimeMs.value_or(DEFAULT_LIFETIME_MS));
        std::lock_guard<std::mutex> lock(mutex_);
        auto& entries = groups_[group];
        if (entries.count(key) != 0) {
            return false;
        }
        entries.emplace(key, CacheData{expiry, std::move(value), std::move(callback), {}});
        return true;
    }

    /// The value of a live entry (removed with it when remove is set); none for a missing or
    /// expired one, which stays until swept.
    std::optional<Value> get(const std::string& group, const std::string& key, bool remove = false) {
        const TimePoint now = clock_();
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = groups_.find(group);
        if (found == groups_.end()) {
            return std::nullopt;
        }
        const auto entry = found->second.find(key);
        if (entry == found->second.end() || now > entry->second.expiry) {
            return std::nullopt;
        }
        std::optional<Value> value = entry->second.value;
        if (remove) {
            found->second.erase(entry);
        }
        return value;
    }

    /// Removes the entry without calling its callbacks; whether there was one.
    bool remove(const std::string& group, const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = groups_.find(group);
        return found != groups_.end() && found->second.erase(key) != 0;
    }

    /// Removes the expired entries and calls their onExpired, then calls the live entries'
    /// callbacks with now, all after the mutex is released.
    void sweep() {
        const TimePoint now = clock_();
        std::vector<ExpiredCallback> expired;
        std::vector<std::pair<std::pair<std::string, std::string>, Callback>> live;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [group, entries] : groups_) {
                for (auto it = entries.begin(); it != entries.end();) {
                    if (now > it->second.expiry) {
                        if (it->second.onExpired) {
                            expired.push_back(std::move(it->second.onExpired));
                        }
                        it = entries.erase(it);
                        continue;
                    }
                    if (it->second.callback) {
                        live.push_back({{group, it->first}, it->second.callback});
                    }
                    ++it;
                }
            }
        }
        for (const ExpiredCallback& callback : expired) {
            callback();
        }
        for (const auto& [where, callback] : live) {
            if (callback(now)) {
                remove(where.first, where.second);
            }
        }
    }

private:
    CacheClock clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::unordered_map<std::string, CacheData>> groups_;
};

using CacheValue = std::variant<int, std::string, PellinSecurityToken>;
using HttpCache = Cache<CacheValue>;

}  // namespace http_utils
}  // namespace varnello
