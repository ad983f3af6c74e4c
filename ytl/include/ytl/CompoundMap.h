#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include <ytl/Compound.h>
#include <ytl/MutexLifetime.h>
#include <ytl/SoA.h>
#include <ytl/TypeList.h>

namespace varnello {
namespace ytl {

template <class Key, class... T>
class CompoundMap;

// A handle on one component of a table: its map and the mutex that
// serialises structural changes of that map.
template <class Key, class T>
class CompoundMapImpl {
public:
    using map_type = std::map<Key, T>;

    CompoundMapImpl(std::shared_ptr<map_type>& map, std::mutex& mutex) noexcept : map_(map), mutex_(mutex) {}

    map_type& map() const noexcept { return *map_; }
    std::mutex& mutex() const noexcept { return mutex_; }

private:
    std::shared_ptr<map_type>& map_;
    std::mutex& mutex_;
};

namespace detail {

// One component of a table: an ordered map from key to the component value
// and its mutex.
template <class Key, class T>
class MapComponent {
    template <class, class...>
    friend class ytl::CompoundMap;

public:
    using map_type = std::map<Key, T>;

    operator CompoundMapImpl<Key, T>() noexcept {  // NOLINT(google-explicit-constructor)
        return CompoundMapImpl<Key, T>(map_, mutex_);
    }

private:
    MapComponent() : map_(std::make_shared<map_type>()) {}
    MapComponent(const MapComponent&) = delete;
    MapComponent& operator=(const MapComponent&) = delete;
    ~MapComponent() { endMutexLifetime(mutex_); }

    std::shared_ptr<map_type> map_;
    mutable std::mutex mutex_;
};

}  // namespace detail

// A table of rows keyed alike, stored column-wise: one ordered map per
// component type, each with a mutex of its own. Rows enter and leave whole
// through insert and erase, which lock the components' mutexes nested, in
// list order. Lookups and iteration take no lock.
template <class Key, class... T>
class CompoundMap : public detail::MapComponent<Key, T>... {
    static_assert(sizeof...(T) > 0, "a table needs at least one component");
    static_assert(detail::Distinct<T...>::value, "the component types of a table must be distinct");

    template <class, class...>
    friend class CompoundMap;

    using First = typename detail::Front<T...>::type;

    template <class U>
    using Component = detail::MapComponent<Key, U>;

    template <bool Writes>
    class basic_iterator {
        template <class U>
        using MapIterator =
            std::conditional_t<Writes, typename std::map<Key, U>::iterator, typename std::map<Key, U>::const_iterator>;
        using Row = std::conditional_t<Writes, CompoundRef<T...>, CompoundConstRef<T...>>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::pair<Key, Row>;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        basic_iterator() = default;

        // A writing position also serves as a reading one.
        template <bool W = Writes, std::enable_if_t<!W, int> = 0>
        basic_iterator(const basic_iterator<true>& other)  // NOLINT(google-explicit-constructor)
            : positions_(other.positions_), ends_(other.ends_) {
            rebuild();
        }

        const value_type& operator*() const noexcept { return *current_; }
        const value_type* operator->() const noexcept { return &*current_; }

        basic_iterator& operator++() {
            std::apply([](auto&... position) { (++position, ...); }, positions_);
            rebuild();
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator before = *this;
            ++*this;
            return before;
        }

        friend bool operator==(const basic_iterator& a, const basic_iterator& b) {
            return a.positions_ == b.positions_;
        }
        friend bool operator!=(const basic_iterator& a, const basic_iterator& b) { return !(a == b); }

    private:
        friend class CompoundMap;
        template <bool>
        friend class basic_iterator;

        basic_iterator(std::tuple<MapIterator<T>...> positions, std::tuple<MapIterator<T>...> ends)
            : positions_(std::move(positions)), ends_(std::move(ends)) {
            rebuild();
        }

        // The current row, as long as every component still has an entry.
        void rebuild() {
            current_.reset();
            if (((std::get<MapIterator<T>>(positions_) != std::get<MapIterator<T>>(ends_)) && ...)) {
                current_.emplace(std::get<MapIterator<First>>(positions_)->first,
                                 Row(detail::FromPointers{}, &std::get<MapIterator<T>>(positions_)->second...));
            }
        }

        std::tuple<MapIterator<T>...> positions_;
        std::tuple<MapIterator<T>...> ends_;
        std::optional<value_type> current_;
    };

public:
    using key_type = Key;
    using iterator = basic_iterator<true>;
    using const_iterator = basic_iterator<false>;

    CompoundMap() = default;

    // An independent copy: every component map is copied (under the source
    // component's mutex).
    CompoundMap(const CompoundMap& source) { copyFrom(source); }

    // A narrower (or equal) copy from a table that holds all of these
    // component types; components it lacks start empty.
    template <class... U, std::enable_if_t<!std::is_same<CompoundMap<Key, U...>, CompoundMap>::value, int> = 0>
    explicit CompoundMap(const CompoundMap<Key, U...>& source) {
        copyFrom(source);
    }

    // Moves the component maps over, last component first, one source mutex
    // at a time: a map the source holds alone is taken over, a shared one is
    // copied. The source is left consistently empty.
    CompoundMap(CompoundMap&& source) { moveFrom(source); }

    template <class... U, std::enable_if_t<!std::is_same<CompoundMap<Key, U...>, CompoundMap>::value, int> = 0>
    explicit CompoundMap(CompoundMap<Key, U...>&& source) {
        moveFrom(source);
    }

    // The source's components (taken over as by a move) plus a first
    // component computed by decorate from each row of the source, in key
    // order.
    template <class... U, class F,
              std::enable_if_t<!detail::Contains<First, U...>::value &&
                                   std::is_same<CompoundMap<Key, First, U...>, CompoundMap>::value &&
                                   std::is_invocable<F&, const CompoundConstRef<U...>&>::value,
                               int> = 0>
    CompoundMap(CompoundMap<Key, U...> source, F decorate) {
        std::map<Key, First>& decorations = *component<First>().map_;
        for (const auto& entry : static_cast<const CompoundMap<Key, U...>&>(source)) {
            decorations.emplace_hint(decorations.end(), entry.first, decorate(entry.second));
        }
        moveFrom(source);
    }

    // One row per (key, row) pair of a range; a repeated key keeps its first
    // row. A row is anything that holds every component type (a compound, a
    // row reference, or the component value itself for a one-component table).
    template <class It, std::enable_if_t<detail::IsIterator<It>::value, int> = 0>
    CompoundMap(It first, It last) {
        for (; first != last; ++first) {
            const auto& entry = *first;
            insert(entry.first, entry.second);
        }
    }

    // Copy assignment copies every component (the source is left untouched).
    CompoundMap& operator=(const CompoundMap& source) {
        if (this != &source) {
            (copyAssignComponent<T>(source), ...);
        }
        return *this;
    }

    // Move assignment takes over every component map the source holds alone
    // and copies a shared one; the source is left with new empty maps.
    CompoundMap& operator=(CompoundMap&& source) {
        if (this != &source) {
            (moveAssignComponent<T>(source), ...);
        }
        return *this;
    }

    ~CompoundMap() = default;

    // Inserts the row under key into every component. A key already present
    // keeps its values; the flag is true only when the key was new in every
    // component map.
    template <class Row, std::enable_if_t<detail::ProvidesAll<Row, T...>::value, int> = 0>
    std::pair<iterator, bool> insert(const Key& key, const Row& row) {
        std::tuple<typename std::map<Key, T>::iterator...> positions;
        const bool inserted = insertFrom<T...>(key, row, positions);
        return {iterator(std::move(positions), ends()), inserted};
    }

    // The row of key, or for every component that lacks it its end position.
    const_iterator find(const Key& key) const { return const_iterator(std::make_tuple(findIn<T>(key)...), cends()); }

    // The row of key; std::out_of_range "CompoundMap::at(KEY)" when absent.
    CompoundRef<T...> at(const Key& key) {
        requireKey(key);
        return CompoundRef<T...>(component<T>().map_->find(key)->second...);
    }
    CompoundConstRef<T...> at(const Key& key) const {
        requireKey(key);
        return CompoundConstRef<T...>(component<T>().map_->find(key)->second...);
    }

    // Removes the row of key, component by component in list order, stopping
    // at the first component that does not hold it; true when every one did.
    bool erase(const Key& key) { return eraseFrom<T...>(key); }

    // Replaces the value of one component of an existing row, under that
    // component's mutex; false (nothing changed) when the key is absent.
    template <class U, std::enable_if_t<detail::Contains<std::decay_t<U>, T...>::value, int> = 0>
    bool assign(const Key& key, U&& value) {
        Component<std::decay_t<U>>& part = component<std::decay_t<U>>();
        std::lock_guard<std::mutex> lock(part.mutex_);
        auto position = part.map_->find(key);
        if (position == part.map_->end()) {
            return false;
        }
        position->second = std::forward<U>(value);
        return true;
    }

    // Makes the keys of the rows exactly those of [first, last), an ascending range without
    // repeats: rows of other keys are removed, a missing key gets a row of default values, and a
    // row that stays keeps its values and its storage. Each component is walked once, under its
    // mutex, in list order, without lookups; so a table refilled every round with mostly the same
    // keys is rewritten in place rather than built anew.
    template <class It, std::enable_if_t<detail::IsIterator<It>::value, int> = 0>
    void matchKeys(It first, It last) {
        (matchComponentKeys<T>(first, last), ...);
    }

    std::size_t size() const noexcept { return component<First>().map_->size(); }
    bool empty() const noexcept { return component<First>().map_->empty(); }

    iterator begin() { return iterator(std::make_tuple(component<T>().map_->begin()...), ends()); }
    iterator end() { return iterator(ends(), ends()); }
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }
    const_iterator cbegin() const { return const_iterator(std::make_tuple(constMap<T>().cbegin()...), cends()); }
    const_iterator cend() const { return const_iterator(cends(), cends()); }

private:
    template <class U>
    Component<U>& component() noexcept {
        return *this;
    }
    template <class U>
    const Component<U>& component() const noexcept {
        return *this;
    }
    template <class U>
    const std::map<Key, U>& constMap() const noexcept {
        return *component<U>().map_;
    }

    std::tuple<typename std::map<Key, T>::iterator...> ends() { return std::make_tuple(component<T>().map_->end()...); }
    std::tuple<typename std::map<Key, T>::const_iterator...> cends() const {
        return std::make_tuple(constMap<T>().cend()...);
    }

    template <class U>
    typename std::map<Key, U>::const_iterator findIn(const Key& key) const {
        const std::map<Key, U>& map = constMap<U>();
        auto position = map.lower_bound(key);
        if (position != map.end() && !(key < position->first)) {
            return position;
        }
        return map.end();
    }

    void requireKey(const Key& key) const {
        if (!((constMap<T>().count(key) != 0) && ...)) {
            throw std::out_of_range("CompoundMap::at(KEY)\n");
        }
    }

    template <class U, class... Rest, class Row, class Positions>
    bool insertFrom(const Key& key, const Row& row, Positions& positions) {
        Component<U>& part = component<U>();
        std::lock_guard<std::mutex> lock(part.mutex_);
        auto result = part.map_->insert(std::make_pair(key, detail::element<U>(row)));
        std::get<typename std::map<Key, U>::iterator>(positions) = result.first;
        if constexpr (sizeof...(Rest) > 0) {
            const bool rest = insertFrom<Rest...>(key, row, positions);
            return result.second && rest;
        } else {
            return result.second;
        }
    }

    template <class U, class It>
    void matchComponentKeys(It first, It last) {
        Component<U>& part = component<U>();
        std::lock_guard<std::mutex> lock(part.mutex_);
        std::map<Key, U>& map = *part.map_;
        auto position = map.begin();
        for (; first != last; ++first) {
            const Key& key = *first;
            while (position != map.end() && position->first < key) {
                position = map.erase(position);
            }
            if (position == map.end() || key < position->first) {
                position = map.emplace_hint(position, std::piecewise_construct, std::forward_as_tuple(key),
                                            std::forward_as_tuple());
            }
            ++position;
        }
        map.erase(position, map.end());
    }

    template <class U, class... Rest>
    bool eraseFrom(const Key& key) {
        Component<U>& part = component<U>();
        std::lock_guard<std::mutex> lock(part.mutex_);
        if (part.map_->erase(key) == 0) {
            return false;
        }
        if constexpr (sizeof...(Rest) > 0) {
            return eraseFrom<Rest...>(key);
        } else {
            return true;
        }
    }

    template <class... U>
    void copyFrom(const CompoundMap<Key, U...>& source) {
        (copyComponent<T>(source), ...);
    }
    template <class W, class... U>
    void copyComponent(const CompoundMap<Key, U...>& source) {
        if constexpr (detail::Contains<W, U...>::value) {
            const Component<W>& from = source.template component<W>();
            std::lock_guard<std::mutex> lock(from.mutex_);
            component<W>().map_ = std::make_shared<std::map<Key, W>>(*from.map_);
        }
    }

    // Last component first, one source mutex at a time; afterwards every
    // component of the source is empty, also those this table does not hold.
    template <class... U>
    void moveFrom(CompoundMap<Key, U...>& source) {
        moveComponents<T...>(source);
        source.clearComponentsNotIn(detail::TypeList<T...>());
    }
    template <class W, class... Rest, class... U>
    void moveComponents(CompoundMap<Key, U...>& source) {
        if constexpr (sizeof...(Rest) > 0) {
            moveComponents<Rest...>(source);
        }
        if constexpr (detail::Contains<W, U...>::value) {
            Component<W>& from = source.template component<W>();
            std::lock_guard<std::mutex> lock(from.mutex_);
            component<W>().map_ = takeOrCopy(from.map_);
        }
    }
    template <class... Kept>
    void clearComponentsNotIn(detail::TypeList<Kept...>) {
        (clearComponentUnless<T, Kept...>(), ...);
    }
    template <class W, class... Kept>
    void clearComponentUnless() {
        if constexpr (!detail::Contains<W, Kept...>::value) {
            Component<W>& part = component<W>();
            std::lock_guard<std::mutex> lock(part.mutex_);
            part.map_ = std::make_shared<std::map<Key, W>>();
        }
    }

    template <class W>
    void copyAssignComponent(const CompoundMap& source) {
        Component<W>& to = component<W>();
        const Component<W>& from = source.template component<W>();
        std::scoped_lock lock(to.mutex_, from.mutex_);
        to.map_ = std::make_shared<std::map<Key, W>>(*from.map_);
    }
    template <class W>
    void moveAssignComponent(CompoundMap& source) {
        Component<W>& to = component<W>();
        Component<W>& from = source.template component<W>();
        std::scoped_lock lock(to.mutex_, from.mutex_);
        to.map_ = takeOrCopy(from.map_);
    }

    // Takes a map over when its holder is the only one, copies it otherwise;
    // either way the holder is left with a new empty map.
    template <class W>
    static std::shared_ptr<std::map<Key, W>> takeOrCopy(std::shared_ptr<std::map<Key, W>>& map) {
        std::shared_ptr<std::map<Key, W>> result =
            map.use_count() == 1 ? std::move(map) : std::make_shared<std::map<Key, W>>(*map);
        map = std::make_shared<std::map<Key, W>>();
        return result;
    }
};

}  // namespace ytl
}  // namespace varnello
