#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/signals2/signal.hpp>

namespace varnello {
namespace sync {

/// A bounded first-in-first-out queue with its own worker thread that emits each element on a
/// boost.signals2 signal. When the bound is exceeded, the oldest element is dropped with a warning on
/// standard output. A failure in one of the output's slots ends the worker; from then on every call
/// of `slot` rethrows it and queues nothing.
template <typename T>
class AsyncModule {
public:
    using Output = boost::signals2::signal<void(const T&)>;

    explicit AsyncModule(std::uint64_t maxSize) : maxSize_(maxSize) {
        thread_ = std::make_unique<std::thread>([this] { run(); });
    }

    AsyncModule(const AsyncModule&) = delete;
    AsyncModule& operator=(const AsyncModule&) = delete;

    /// Stops and joins the worker; waiting elements are not delivered. Must not run on the worker.
    ~AsyncModule() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        condition_.notify_all();
        thread_->join();
    }

    /// Queues a copy; an element dropped for it is destroyed after the lock is released, so its
    /// destructor may feed this module.
    void slot(const T& element) {
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (exception_) {
                std::rethrow_exception(exception_);
            }
            queue_.push_back(element);
            if (queue_.size() > maxSize_) {
                // The module has no logger: a full buffer is announced on the console by contract.
                std::cout << "Warning: AsyncModule dropped input due to full buffer" << std::endl;
                dropped.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        condition_.notify_one();
    }

    /// The output; its slots run on the worker thread, one element at a time.
    Output& signal() { return signal_; }

    /// The worker's loop.
    void processInputs() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            condition_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            {
                // Released before the lock is taken again: its destructor may feed this module.
                T element = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                signal_(element);
            }
            lock.lock();
        }
    }

private:
    void run() {
        try {
            processInputs();
        } catch (...) {
            std::deque<T> undeliverable;
            std::lock_guard<std::mutex> lock(mutex_);
            exception_ = std::current_exception();
            undeliverable.swap(queue_);
        }
    }

    std::unique_ptr<std::thread> thread_;
    std::exception_ptr exception_;
    std::deque<T> queue_;
    const std::uint64_t maxSize_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::atomic<bool> stop_{false};
    Output signal_;
};

}  // namespace sync
}  // namespace varnello
