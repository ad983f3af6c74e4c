#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <mutex>
#include <utility>

#include <sync/BlockingQueue.h>
#include <ytl/Producer.h>

namespace varnello {
namespace sync {
namespace modules {

/// A producer with an input slot that queues elements and one worker that takes them out (in the
/// container's order) and emits them on the output.
///
/// A slot of the output that throws ends the worker for good: the waiting elements are released,
/// and every later call of `slot` rethrows that failure instead of queueing an element that would
/// never be delivered. After `stop` the module drops what it receives.
template <typename Container>
class BlockingQueueModule : public ytl::Producer<typename Container::value_type> {
public:
    using value_type = typename Container::value_type;

    explicit BlockingQueueModule(std::uint64_t maxSize) : queue_(maxSize) { start(); }

    BlockingQueueModule(const BlockingQueueModule&) = delete;
    BlockingQueueModule& operator=(const BlockingQueueModule&) = delete;

    /// Must not run from a slot of this module's output (it waits for the worker).
    ~BlockingQueueModule() override { stop(); }

    /// The module's input. Dropped once the module is stopped; rethrows the worker's failure.
    void slot(value_type element) {
        std::lock_guard<std::mutex> lock(inputMutex_);
        if (stop_) {
            return;
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        queue_.push(std::move(element));
    }

    /// Starts the worker when the module holds none. The constructor has always started one, so this
    /// never starts a second worker and does not restart a stopped module.
    void start() {
        if (worker_.valid()) {
            return;
        }
        worker_ = std::async(std::launch::async, [this] { run(); });
    }

    /// Ends the worker (an element being delivered is delivered completely first), drops waiting
    /// elements and clears the output. Must not run from a slot of this module's output.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(inputMutex_);
            stop_ = true;
        }
        queue_.notify_exit();
        if (worker_.valid()) {
            worker_.wait();
        }
        this->disconnectAll();
    }

private:
    void run() {
        try {
            deliver();
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(inputMutex_);
                failure_ = std::current_exception();
            }
            // Outside the input lock: a released element's destructor may call `slot`, which now
            // reports the failure. An element queued before the failure was recorded goes too.
            queue_.clear();
        }
    }

    void deliver() {
        while (!stop_) {
            boost::optional<value_type> element = queue_.pop_optional();
            if (!element) {
                return;
            }
            if (!stop_) {
                this->produce(std::move(*element));
            }
        }
    }

    BlockingQueue<Container> queue_;
    std::future<void> worker_;
    std::atomic<bool> stop_{false};
    // Makes "check stop and failure, then queue" one step, so no element is queued once the module
    // is stopped or its worker has failed.
    std::mutex inputMutex_;
    std::exception_ptr failure_;
};

}  // namespace modules
}  // namespace sync
}  // namespace varnello
