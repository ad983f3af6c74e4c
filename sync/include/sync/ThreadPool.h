#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

/// A fixed number of worker threads that run submitted callables, started in submission order, and
/// hand back their results (or failures) through futures.
class ThreadPool {
public:
    explicit ThreadPool(std::uint64_t workers) {
        workers_.reserve(workers);
        try {
            for (std::uint64_t i = 0; i < workers; ++i) {
                workers_.emplace_back([this] { work(); });
            }
        } catch (...) {
            stopAndJoin();
            throw;
        }
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Stops and joins every worker. Tasks not yet started are destroyed without running; their
    /// futures report a broken promise. Must not run on one of the pool's workers.
    ~ThreadPool() { stopAndJoin(); }

    /// Queues the callable with its arguments (bound by value). A failure of the callable reaches the
    /// caller through the future. Throws std::runtime_error once the pool is stopping.
    template <typename F, typename... A>
    std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<A>...>> enqueue(F&& function, A&&... args) {
        using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<A>...>;
        auto task = std::make_shared<std::packaged_task<Result()>>(
            [function = std::forward<F>(function), arguments = std::make_tuple(std::forward<A>(args)...)]() mutable {
                return std::apply(std::move(function), std::move(arguments));
            });
        std::future<Result> result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (stop_) {
                throw std::runtime_error("enqueue on stopped ThreadPool");
            }
            tasks_.emplace([task] { (*task)(); });
        }
        condition_.notify_one();
        return result;
    }

    /// Where workers report failures of the task machinery; standard error while empty.
    void setLoggerFunc(const std::function<void(const std::string&)>& loggerFunc) {
        std::lock_guard<std::mutex> lock(queueMutex_);
        loggerFunc_ = loggerFunc;
    }

private:
    void stopAndJoin() {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            stop_ = true;
        }
        condition_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    void work() {
        while (!stop_) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(queueMutex_);
                condition_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (stop_) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop();
            }
            runReporting(task);
        }
    }

    void runReporting(const std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& e) {
            report(std::string("ThreadPool exception caught: ") + e.what());
        } catch (...) {
            report("ThreadPool exception caught");
        }
    }

    void report(const std::string& text) {
        std::function<void(const std::string&)> loggerFunc;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            loggerFunc = loggerFunc_;
        }
        if (loggerFunc) {
            try {
                loggerFunc(text);
                return;
            } catch (...) {
                // A failing logger must not end the worker; the report still goes out below.
            }
        }
        // Without a logger function the report goes to the console by contract (the pool has no
        // logger of its own).
        std::cerr << text << std::endl;
    }

    std::vector<std::thread> workers_;
    std::queue<std::function<void()>> tasks_;
    std::function<void(const std::string&)> loggerFunc_;
    std::mutex queueMutex_;
    std::condition_variable condition_;
    std::atomic<bool> stop_{false};
};
