#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace varnello {
namespace ytl {

/// An ordered map guarded by a reader-writer lock: at, find, size and empty run in parallel; insert,
/// erase and for_each exclude everyone. at returns a copy, so a value stays valid after its key is
/// erased.
template <typename K, typename V, typename Compare = std::less<K>,
          typename Allocator = std::allocator<std::pair<const K, V>>>
class atomic_map {
public:
    using map_type = std::map<K, V, Compare, Allocator>;

    atomic_map() = default;
    atomic_map(const atomic_map&) = delete;
    atomic_map& operator=(const atomic_map&) = delete;

    /// Adds the key, or overwrites the value already stored under it.
    void insert(const K& key, const V& value) {
        auto lock = raise_unique_lock();
        map_.insert_or_assign(key, value);
    }

    std::size_t erase(const K& key) {
        auto lock = raise_unique_lock();
        return map_.erase(key);
    }

    /// A copy of the value; a missing key throws std::out_of_range.
    V at(const K& key) const {
        auto lock = raise_shared_lock();
        return map_.at(key);
    }

    /// A copy of the value, or `fallback` for a missing key (no exception: for lookups that often
    /// miss).
    V value_or(const K& key, V fallback) const {
        auto lock = raise_shared_lock();
        const auto entry = map_.find(key);
        return entry != map_.end() ? entry->second : std::move(fallback);
    }

    bool find(const K& key) const {
        auto lock = raise_shared_lock();
        return map_.find(key) != map_.end();
    }

    /// Calls the function for every entry in key order under the exclusive lock; the function may
    /// change the values but must not call this map.
    void for_each(const std::function<void(std::pair<const K, V>&)>& function) {
        auto lock = raise_unique_lock();
        for (auto& entry : map_) {
            function(entry);
        }
    }

    std::size_t size() const {
        auto lock = raise_shared_lock();
        return map_.size();
    }

    bool empty() const {
        auto lock = raise_shared_lock();
        return map_.empty();
    }

private:
    std::shared_lock<std::shared_mutex> raise_shared_lock() const {
        return std::shared_lock<std::shared_mutex>(mutex_);
    }

    std::unique_lock<std::shared_mutex> raise_unique_lock() const {
        return std::unique_lock<std::shared_mutex>(mutex_);
    }

    map_type map_;
    mutable std::shared_mutex mutex_;
};

}  // namespace ytl
}  // namespace varnello
