#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include <ytl/Connection.h>
#include <ytl/Producer.h>
#include <ytl/Signal.h>

namespace varnello {
namespace ytl {

/// A stage that decouples the feeding thread from the consumers: a push queues the arguments and
/// returns at once; one worker takes the queued elements in arrival order and emits them on the
/// output. When a push exceeds the bound, overflow is announced and the oldest waiting element is
/// dropped, so consumers always work on the newest data.
///
/// A failure (an exception) in an output slot ends the worker for good. From then on every push
/// rethrows that failure and queues nothing: a failed stage never accepts an element it cannot
/// deliver. Elements still waiting when the worker fails are released at once.
template <typename... Args>
struct Async : public Producer<Args...> {
    using Element = std::tuple<std::decay_t<Args>...>;

    explicit Async(std::uint64_t maxQueue) : maxQueue_(maxQueue) {
        thread_ = std::thread([this] { run(); });
    }

    Async(const Async&) = delete;
    Async& operator=(const Async&) = delete;

    /// Stops the worker and joins it: a running emission completes first, waiting elements are
    /// destroyed undelivered. Must not run on the worker thread (from an output slot of this stage).
    ~Async() override {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            stop_ = true;
        }
        condition_.notify_one();
        thread_.join();
    }

    /// Queues one element built from the arguments (rvalues are moved in). Never waits for a consumer.
    /// Rethrows the worker's failure once the worker has failed; the element is then not queued.
    template <typename... A>
    void operator()(A&&... args) {
        std::optional<Element> dropped;  // destroyed after the lock is released: it may push here
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (exception_) {
                std::rethrow_exception(exception_);
            }
            queue_.emplace(std::forward<A>(args)...);
            if (queue_.size() > maxQueue_) {
                dropped.emplace(std::move(queue_.front()));
                queue_.pop();
            }
        }
        condition_.notify_one();
        // Announced after the lock is released and the worker is woken, so an overflow slot may push
        // into this stage, and one that throws leaves the queue within its bound and the worker awake.
        if (dropped) {
            overflow_();
        }
    }

    /// The overflow slots run on the pushing thread, after the push has queued its element and
    /// dropped the oldest one, without the queue's lock.
    Connection connectOverflow(const std::function<void()>& callback) { return overflow_.connect(callback); }

private:
    void run() {
        try {
            deliver();
        } catch (...) {
            std::queue<Element, std::deque<Element>> undeliverable;
            std::lock_guard<std::mutex> lock(queueMutex_);
            exception_ = std::current_exception();
            undeliverable.swap(queue_);
        }
    }

    void deliver() {
        std::unique_lock<std::mutex> lock(queueMutex_);
        for (;;) {
            condition_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            {
                // Destroyed right after the emission, before the lock is taken again: releasing a
                // large element must not hold up pushes, and its destructor may push into this stage.
                // Emitted as rvalues, so that the last slot takes the values over and holds them
                // alone (a shared column it writes is then not copied).
                Element element = std::move(queue_.front());
                queue_.pop();
                lock.unlock();
                std::apply([this](auto&... values) { this->getSignal()(std::move(values)...); }, element);
            }
            lock.lock();
        }
    }

    std::queue<Element, std::deque<Element>> queue_;
    const std::uint64_t maxQueue_;
    // Guards queue_, stop_ and exception_ together, so that a push either queues its element while
    // the worker still runs or receives the worker's failure: none is accepted after the failure.
    std::mutex queueMutex_;
    std::condition_variable condition_;
    std::thread thread_;
    std::exception_ptr exception_;
    bool stop_ = false;
    Signal<> overflow_;
};

}  // namespace ytl
}  // namespace varnello
