#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <ytl/Connection.h>
#include <ytl/ThreadCheckedMutex.h>

namespace varnello {
namespace ytl {

template <typename... Args>
class Producer;

/// A thread-safe, ordered list of callbacks that all receive the same arguments.
///
/// Emission calls every live slot in connection order, synchronously on the emitting thread, while the
/// signal's lock is held. The lock is not recursive: a slot that emits, connects to, clears or counts
/// the signal that calls it gets std::system_error (resource_deadlock_would_occur) instead of a hang.
/// Connection::disconnect takes no lock and is allowed from a slot.
template <typename... Args>
class Signal {
public:
    using Callback = std::function<void(Args...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    Signal(Signal&&) = delete;
    Signal& operator=(Signal&&) = delete;

    ~Signal() { disconnectAll(); }

    /// Appends a slot (an empty callback too; it fails with std::bad_function_call when called).
    /// Entries disconnected since the last walk are removed on the way.
    Connection connect(const Callback& callback) {
        std::lock_guard<ThreadCheckedMutex> lock(mutex_);
        removeDisconnected();
        auto status = std::make_shared<Connection::Status>();
        Connection connection{std::weak_ptr<Connection::Status>(status)};
        slots_.push_back(Entry{callback, std::move(status)});
        return connection;
    }

    /// Calls every live slot. Every slot but the last live one sees the arguments as lvalues; the last
    /// one receives them as they were passed, so an rvalue is moved into it after all others saw it.
    template <typename... A>
    void operator()(A&&... args) {
        std::lock_guard<ThreadCheckedMutex> lock(mutex_);
        deliver(std::forward<A>(args)...);
    }

    /// Removes every slot; their connections expire.
    void disconnectAll() {
        std::list<Entry> removed;
        {
            std::lock_guard<ThreadCheckedMutex> lock(mutex_);
            removed.swap(slots_);
        }
    }

    /// Number of entries, including disconnected ones that no walk or connect has removed yet.
    int connectionCount() const {
        std::lock_guard<ThreadCheckedMutex> lock(mutex_);
        return static_cast<int>(slots_.size());
    }

private:
    friend class Producer<Args...>;

    struct Entry {
        Callback callback;
        std::shared_ptr<Connection::Status> status;
    };
    using Iterator = typename std::list<Entry>::iterator;

    static bool isDisconnected(const Entry& entry) { return entry.status->disconnected.load(); }

    void removeDisconnected() {
        for (Iterator it = slots_.begin(); it != slots_.end();) {
            it = isDisconnected(*it) ? slots_.erase(it) : std::next(it);
        }
    }

    /// The walk; callers hold mutex_. Each call is deferred until the next live entry is found, so
    /// that the last live slot is known when it is called.
    template <typename... A>
    void deliver(A&&... args) {
        Iterator pending = slots_.end();
        for (Iterator it = slots_.begin(); it != slots_.end();) {
            if (isDisconnected(*it)) {
                it = slots_.erase(it);
                continue;
            }
            if (pending != slots_.end()) {
                pending->callback(args...);
            }
            pending = it;
            ++it;
        }
        if (pending != slots_.end()) {
            pending->callback(std::forward<A>(args)...);
        }
    }

    mutable ThreadCheckedMutex mutex_;
    std::list<Entry> slots_;
};

}  // namespace ytl
}  // namespace varnello
