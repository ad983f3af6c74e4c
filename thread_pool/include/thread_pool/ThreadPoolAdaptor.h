#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The process-wide pool of worker threads on which modules run short jobs off their own thread.
// The pool can be paused: stop waits for the running jobs, discards the waiting ones and refuses
// new ones until resume.
class ThreadPoolAdaptor {
public:
    struct Settings {
        // Stored by configure; no operation of the pool reads it.
        bool bypass = true;
        // When true a pool starts one worker per logical processor, whatever count it was given.
        bool cputhreads = true;
    };

    using LoggerFunc = std::function<void(const std::string&)>;

    explicit ThreadPoolAdaptor(std::size_t count = logicalProcessors(), const char* name = nullptr);
    // Ends and joins the workers; jobs still queued never run.
    ~ThreadPoolAdaptor();

    ThreadPoolAdaptor(const ThreadPoolAdaptor&) = delete;
    ThreadPoolAdaptor& operator=(const ThreadPoolAdaptor&) = delete;

    static ThreadPoolAdaptor& instance();
    // Takes effect for pools constructed afterwards: call it before the first instance().
    static void configure(const Settings& settings);

    // Submits one job. The future carries the callable's result or exception; while the pool is
    // paused or ending the job is refused and the future carries the refusal as an error.
    template <class F, class... Args>
    auto enqueue(F&& f, Args&&... args);

    // Pauses the pool: waits for this pool's running jobs and discards its waiting ones (their
    // futures report a broken promise).
    void stop();
    void resume();
    // Receives the texts of failed jobs and refused submissions; without one they go to stderr.
    void setLoggerFunc(LoggerFunc func);

    static std::size_t logicalProcessors();

protected:
    static Settings settings_;

private:
    using Job = std::function<void()>;

    // Queues the job and wakes a worker; returns the refusal (already logged) when the pool is
    // paused or ending, else null.
    std::exception_ptr submit(Job job);
    void workerLoop();
    void report(const std::string& text);

    std::vector<std::thread> workers_;
    std::queue<Job> jobs_;
    std::mutex mutex_;
    std::condition_variable jobSignal_;
    std::condition_variable idleSignal_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> ending_{false};
    LoggerFunc loggerFunc_;
    // Jobs of this pool being executed at this moment (guarded by mutex_).
    std::uint32_t tasksRunning_{0};
};

template <class F, class... Args>
auto ThreadPoolAdaptor::enqueue(F&& f, Args&&... args) {
    auto bound = [f = std::forward<F>(f), arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        return std::apply(f, arguments);
    };
    using Result = decltype(bound());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(bound));
    std::future<Result> future = task->get_future();
    if (std::exception_ptr refusal = submit([task] { (*task)(); })) {
        std::promise<Result> refused;
        refused.set_exception(refusal);
        return refused.get_future();
    }
    return future;
}
