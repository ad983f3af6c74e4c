#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <ytl/Connection.h>
#include <ytl/MutexLifetime.h>

namespace varnello {
namespace ytl {

/// A thread-safe, ordered list of callbacks that all receive the same arguments.
///
/// Emission calls every live slot in connection order, synchronously on the emitting thread, on a
/// snapshot of the slot list and without any lock held while slots run. So a slot may emit, connect
/// to, clear or count the signal that calls it: a slot connected during an emission is first called
/// by the next emission; a slot disconnected during an emission is not called by it once the walk
/// reaches it (the slot right after the caller's has already been taken as live and is still called).
/// Emissions from several threads run their slots concurrently: a slot guards its own state.
///
/// The list is copied on write: connect, disconnectAll and the removal of disconnected entries
/// publish a new list under a short lock that no slot ever runs under, and an emission only counts
/// itself in and out (no lock, no allocation). A replaced list is freed once no emission is running;
/// the slots it held are destroyed then, on the thread that frees it, outside the lock.
///
/// What a disconnect guarantees (Connection::disconnect, ScopedConnection, disconnectAll): it never
/// waits. An emission that starts after it returns does not call the slot. An emission running on
/// another thread may be inside the slot, or have checked it and be about to call it, when disconnect
/// returns: the callable and what it captured stay alive until that emission is done, but objects the
/// slot reaches through a captured `this` are the subscriber's to keep. A subscriber that may be
/// destroyed while another thread emits into it stops or joins that thread first (or lets its slot
/// hold what it uses by shared_ptr). The signal itself must outlive every running emission and must
/// not be destroyed from one of its own slots.
template <typename... Args>
class Signal {
public:
    using Callback = std::function<void(Args...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    Signal(Signal&&) = delete;
    Signal& operator=(Signal&&) = delete;

    ~Signal() {
        disconnectAll();
        endMutexLifetime(mutex_);
    }

    /// Appends a slot (an empty callback too; it fails with std::bad_function_call when called).
    /// Entries disconnected since the last walk are removed on the way.
    Connection connect(const Callback& callback) {
        auto entry = std::make_shared<Entry>(callback);
        Connection connection{
            std::weak_ptr<Connection::Status>(std::shared_ptr<Connection::Status>(entry, &entry->status))};
        Lists garbage;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::unique_ptr<List> next = liveCopy(1);
            next->push_back(std::move(entry));
            publish(std::move(next), garbage);
        }
        return connection;
    }

    /// Calls every live slot. Every slot but the last live one sees the arguments as lvalues; the last
    /// one receives them as they were passed, so an rvalue is moved into it after all others saw it.
    /// An exception of a slot ends the emission and reaches the emitter; the signal stays usable.
    template <typename... A>
    void operator()(A&&... args) {
        const Emission emission(*this);
        if (emission.list != nullptr && deliver(*emission.list, std::forward<A>(args)...)) {
            removeDisconnected();
        }
    }

    /// Removes every slot. Emissions running elsewhere call none of them after their next check.
    void disconnectAll() {
        Lists garbage;
        std::lock_guard<std::mutex> lock(mutex_);
        if (owned_ != nullptr) {
            for (const std::shared_ptr<Entry>& entry : *owned_) {
                entry->status.disconnected.store(true);
            }
            publish(nullptr, garbage);
        }
        // garbage is destroyed after the lock is released (declared before it)
    }

    /// Number of entries, including disconnected ones that no walk or connect has removed yet.
    int connectionCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return owned_ == nullptr ? 0 : static_cast<int>(owned_->size());
    }

private:
    struct Entry {
        explicit Entry(const Callback& c) : callback(c) {}
        Connection::Status status;
        Callback callback;
    };
    using List = std::vector<std::shared_ptr<Entry>>;
    using Lists = std::vector<std::unique_ptr<const List>>;

    /// Counts one emission in while it walks the list it found, and out again; the last one out
    /// frees the lists replaced in the meantime.
    struct Emission {
        explicit Emission(Signal& s) : signal(s) {
            signal.emitting_.fetch_add(1);
            list = signal.current_.load();
        }
        Emission(const Emission&) = delete;
        Emission& operator=(const Emission&) = delete;
        ~Emission() {
            if (signal.emitting_.fetch_sub(1) == 1 && signal.replaced_.load()) {
                signal.freeReplaced();
            }
        }
        Signal& signal;
        const List* list = nullptr;
    };

    static bool isDisconnected(const Entry& entry) { return entry.status.disconnected.load(); }

    /// A new list of the live entries, with room for `extra` more; callers hold mutex_.
    std::unique_ptr<List> liveCopy(std::size_t extra) const {
        auto next = std::make_unique<List>();
        next->reserve((owned_ == nullptr ? 0 : owned_->size()) + extra);
        if (owned_ != nullptr) {
            for (const std::shared_ptr<Entry>& entry : *owned_) {
                if (!isDisconnected(*entry)) {
                    next->push_back(entry);
                }
            }
        }
        return next;
    }

    /// Makes `next` the list that new emissions walk; callers hold mutex_. The replaced list waits in
    /// replacedLists_ until no emission runs. The order of the three steps matters: an emission counts
    /// itself in before it reads current_, and this reads the count after storing current_ and
    /// raising replaced_, so either it sees the emission (and leaves the freeing to the last one out)
    /// or the emission sees the new list.
    void publish(std::unique_ptr<List> next, Lists& garbage) {
        replacedLists_.push_back(std::move(owned_));
        owned_ = std::move(next);
        current_.store(owned_.get());
        replaced_.store(true);
        if (emitting_.load() == 0) {
            takeReplaced(garbage);
        }
    }

    void takeReplaced(Lists& garbage) {
        garbage.swap(replacedLists_);
        replaced_.store(false);
    }

    void freeReplaced() noexcept {
        Lists garbage;
        std::lock_guard<std::mutex> lock(mutex_);
        if (emitting_.load() == 0) {
            takeReplaced(garbage);
        }
    }

    void removeDisconnected() {
        Lists garbage;
        std::lock_guard<std::mutex> lock(mutex_);
        publish(liveCopy(0), garbage);
    }

    /// The walk over one snapshot. Each call is deferred until the next live entry is found, so that
    /// the last live slot is known when it is called. Returns whether it met a disconnected entry.
    template <typename... A>
    static bool deliver(const List& list, A&&... args) {
        bool metDisconnected = false;
        const Entry* pending = nullptr;
        for (const std::shared_ptr<Entry>& entry : list) {
            if (isDisconnected(*entry)) {
                metDisconnected = true;
                continue;
            }
            if (pending != nullptr) {
                pending->callback(args...);
            }
            pending = entry.get();
        }
        if (pending != nullptr) {
            pending->callback(std::forward<A>(args)...);
        }
        return metDisconnected;
    }

    mutable std::mutex mutex_;  // guards owned_ and replacedLists_; never held while a slot runs
    std::unique_ptr<const List> owned_;
    Lists replacedLists_;
    std::atomic<const List*> current_{nullptr};  // owned_, for emissions to read without the lock
    std::atomic<int> emitting_{0};
    std::atomic<bool> replaced_{false};
};

}  // namespace ytl
}  // namespace varnello
