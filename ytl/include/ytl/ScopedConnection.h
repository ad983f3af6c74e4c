#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <ytl/Connection.h>

namespace varnello {
namespace ytl {

/// Owns one slot's connection: destroying or reassigning it disconnects the slot.
///
/// A subscriber keeps every connection it makes in one of these, declared after the members its slot
/// uses, so that the slot is disconnected before what it touches is destroyed. Move-only; a moved-from
/// handle owns nothing. Like Connection::disconnect it takes no lock, so it may be dropped from any
/// thread and from inside a slot. Disconnecting marks the slot: an emission already running on another
/// thread may still be inside it, so a subscriber destroyed while its signal emits elsewhere must
/// disconnect and then wait for its emitters (the signal's own documentation says what it guarantees).
class ScopedConnection {
public:
    ScopedConnection() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): `scoped = signal.connect(...)` is the intended use.
    ScopedConnection(Connection connection) : connection_(std::move(connection)) {}
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ScopedConnection(ScopedConnection&& other) noexcept : connection_(other.release()) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            connection_ = other.release();
        }
        return *this;
    }
    ~ScopedConnection() { disconnect(); }

    void disconnect() {
        connection_.disconnect();
        connection_ = Connection{};
    }

    /// Gives the connection back without disconnecting it; this handle owns nothing afterwards.
    Connection release() { return std::exchange(connection_, Connection{}); }

private:
    Connection connection_;
};

/// Owns many connections; destroying it or calling disconnectAll disconnects them, latest first.
class ScopedConnections {
public:
    ScopedConnections() = default;
    ScopedConnections(const ScopedConnections&) = delete;
    ScopedConnections& operator=(const ScopedConnections&) = delete;
    ScopedConnections(ScopedConnections&&) noexcept = default;
    ScopedConnections& operator=(ScopedConnections&& other) noexcept {
        if (this != &other) {
            disconnectAll();
            connections_ = std::move(other.connections_);
        }
        return *this;
    }
    ~ScopedConnections() { disconnectAll(); }

    void add(Connection connection) { connections_.emplace_back(std::move(connection)); }
    /// The same as add, for code written against a std::vector of connections.
    void push_back(Connection connection) { add(std::move(connection)); }
    ScopedConnections& operator+=(Connection connection) {
        add(std::move(connection));
        return *this;
    }

    void disconnectAll() {
        while (!connections_.empty()) {
            connections_.pop_back();
        }
    }

    bool empty() const { return connections_.empty(); }
    std::size_t size() const { return connections_.size(); }

private:
    std::vector<ScopedConnection> connections_;
};

/// Owns one connection per key (a camera's address, a source's name); replacing a key's connection,
/// erasing the key, disconnectAll or destroying the map disconnects it.
///
/// For a subscriber that connects to a changing set of publishers and drops one of them again. Not
/// thread-safe: the owner guards it as it guards the set of publishers. Like ScopedConnection it
/// takes no lock of a signal and never waits, so it may be changed from inside a slot.
template <typename Key, typename Compare = std::less<Key>>
class ScopedConnectionMap {
public:
    ScopedConnectionMap() = default;
    ScopedConnectionMap(const ScopedConnectionMap&) = delete;
    ScopedConnectionMap& operator=(const ScopedConnectionMap&) = delete;
    ScopedConnectionMap(ScopedConnectionMap&&) noexcept = default;
    ScopedConnectionMap& operator=(ScopedConnectionMap&& other) noexcept {
        if (this != &other) {
            disconnectAll();
            connections_ = std::move(other.connections_);
        }
        return *this;
    }
    ~ScopedConnectionMap() { disconnectAll(); }

    /// Keeps the connection under key; a connection the key held before is disconnected.
    void assign(const Key& key, Connection connection) { connections_[key] = ScopedConnection(std::move(connection)); }
    /// Disconnects and forgets the key's connection; false when the key held none.
    bool disconnect(const Key& key) { return connections_.erase(key) != 0; }
    void disconnectAll() { connections_.clear(); }

    bool contains(const Key& key) const { return connections_.count(key) != 0; }
    bool empty() const { return connections_.empty(); }
    std::size_t size() const { return connections_.size(); }

private:
    std::map<Key, ScopedConnection, Compare> connections_;
};

}  // namespace ytl
}  // namespace varnello
