#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace sync {

namespace detail {

/// The next element of a container: the front of a first-in-first-out queue, the top of a priority
/// queue. A queue's front may be moved out; a priority queue's top is only readable.
template <typename Container, typename = void>
struct NextElement {
    static typename Container::value_type take(Container& container) {
        typename Container::value_type element = std::move(container.front());
        container.pop();
        return element;
    }
};

template <typename Container>
struct NextElement<Container, std::void_t<decltype(std::declval<const Container&>().top())>> {
    static typename Container::value_type take(Container& container) {
        typename Container::value_type element = container.top();
        container.pop();
        return element;
    }
};

}  // namespace detail

/// A thread-safe queue over a std::queue or a std::priority_queue, with an optional bound: when a
/// push exceeds it, the next elements (the oldest, or the highest-ranked) are dropped and overflow
/// tells how many. Consumers block until an element arrives or the queue is told to exit.
///
/// The queue must not be destroyed while a thread waits in a pop: notify_exit first.
template <typename Container>
class BlockingQueue {
public:
    using value_type = typename Container::value_type;

    /// A bound of 0 makes the queue unbounded.
    explicit BlockingQueue(std::uint64_t maxSize) : maxSize_(maxSize) {}

    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    void push(const value_type& element) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            container_.push(element);
        }
        checkForFullQueue();
        condition_.notify_one();
    }

    void push(value_type&& element) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            container_.push(std::move(element));
        }
        checkForFullQueue();
        condition_.notify_one();
    }

    /// The next element; nothing once the queue was told to exit. Blocks while the queue is empty.
    boost::optional<value_type> pop_optional() {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return exit_ || !container_.empty(); });
        boost::optional<value_type> next;
        if (!exit_) {
            next.emplace(detail::NextElement<Container>::take(container_));
        }
        return next;
    }

    /// True with the next element assigned to out; false once the queue was told to exit.
    bool pop(value_type& out) {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return exit_ || !container_.empty(); });
        if (exit_) {
            return false;
        }
        out = detail::NextElement<Container>::take(container_);
        return true;
    }

    /// As pop, waiting for an element until `deadline` at the most: false on time-out too.
    template <typename Clock, typename Duration>
    bool pop_until(value_type& out, const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!condition_.wait_until(lock, deadline, [this] { return exit_ || !container_.empty(); }) || exit_) {
            return false;
        }
        out = detail::NextElement<Container>::take(container_);
        return true;
    }

    /// Drops every waiting element; wakes no one.
    void clear() {
        Container dropped;
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(dropped, container_);
    }

    /// Ends all waiting, for good: every pending and later pop returns nothing (or false). Waiting
    /// elements are dropped.
    void notify_exit() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            exit_ = true;
        }
        clear();
        condition_.notify_all();
    }

    /// Overflow slots run on the pushing thread, outside the queue's lock.
    ytl::Connection connectOverflow(const std::function<void(unsigned int)>& callback) {
        return overflow_.connect(callback);
    }

private:
    void checkForFullQueue() {
        if (maxSize_ == 0) {
            return;
        }
        unsigned int dropped = 0;
        {
            std::vector<value_type> removed;  // destroyed after the lock is released
            std::lock_guard<std::mutex> lock(mutex_);
            while (container_.size() > maxSize_) {
                removed.push_back(detail::NextElement<Container>::take(container_));
                ++dropped;
            }
        }
        if (dropped != 0) {
            overflow_(dropped);
        }
    }

    std::mutex mutex_;
    Container container_;
    std::condition_variable condition_;
    const std::uint64_t maxSize_;
    std::atomic<bool> exit_{false};
    ytl::Signal<unsigned int> overflow_;
};

}  // namespace sync
}  // namespace varnello
