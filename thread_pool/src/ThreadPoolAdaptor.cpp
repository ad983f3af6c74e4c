#include <thread_pool/ThreadPoolAdaptor.h>

#include <iostream>
#include <stdexcept>

ThreadPoolAdaptor::Settings ThreadPoolAdaptor::settings_;

std::size_t ThreadPoolAdaptor::logicalProcessors() {
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

// The name is accepted for callers that label their pools; nothing here uses it.
ThreadPoolAdaptor::ThreadPoolAdaptor(std::size_t count, const char* /*name*/) {
    if (settings_.cputhreads) {
        count = logicalProcessors();
    }
    workers_.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            workers_.emplace_back([this] { workerLoop(); });
        }
    } catch (...) {
        // End the workers already started before the failure leaves the constructor.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        jobSignal_.notify_all();
        for (auto& worker : workers_) {
            worker.join();
        }
        throw;
    }
}

ThreadPoolAdaptor::~ThreadPoolAdaptor() {
    std::queue<Job> discarded;
    {
        // The waiting jobs go in the same step that ends the pool: a worker that finishes its job
        // meanwhile must not start one of them.
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        std::swap(jobs_, discarded);
    }
    discarded = std::queue<Job>();
    stop();
    jobSignal_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

ThreadPoolAdaptor& ThreadPoolAdaptor::instance() {
    static ThreadPoolAdaptor pool(logicalProcessors(), nullptr);
    return pool;
}

void ThreadPoolAdaptor::configure(const Settings& settings) { settings_ = settings; }

std::exception_ptr ThreadPoolAdaptor::submit(Job job) {
    const char* refusal = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) {
            refusal = "ThreadPoolAdaptor refused a job: the pool is shutting down";
        } else if (paused_) {
            refusal = "ThreadPoolAdaptor refused a job: the pool is stopped";
        } else {
            jobs_.push(std::move(job));
        }
    }
    if (refusal != nullptr) {
        report(refusal);
        return std::make_exception_ptr(std::runtime_error(refusal));
    }
    jobSignal_.notify_one();
    return nullptr;
}

void ThreadPoolAdaptor::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobSignal_.wait(lock, [this] { return ending_ || (!jobs_.empty() && !paused_); });
            if (ending_ && jobs_.empty()) {
                return;
            }
            ++tasksRunning_;
            job = std::move(jobs_.front());
            jobs_.pop();
        }
        try {
            job();
        } catch (const std::exception& e) {
            report(std::string("ThreadPoolAdaptor exception caught: ") + e.what());
        } catch (...) {
            report("ThreadPoolAdaptor exception caught");
        }
        bool idle = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --tasksRunning_;
            // Whether paused or not: a resume while stop waits must not leave stop waiting.
            idle = tasksRunning_ == 0;
        }
        if (idle) {
            idleSignal_.notify_all();
        }
    }
}

void ThreadPoolAdaptor::stop() {
    std::queue<Job> discarded;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        paused_ = true;
        idleSignal_.wait(lock, [this] { return tasksRunning_ == 0; });
        std::swap(jobs_, discarded);
    }
    // The discarded jobs are destroyed here, outside the lock: their futures report a broken promise.
}

void ThreadPoolAdaptor::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
}

void ThreadPoolAdaptor::setLoggerFunc(LoggerFunc func) {
    std::lock_guard<std::mutex> lock(mutex_);
    loggerFunc_ = std::move(func);
}

void ThreadPoolAdaptor::report(const std::string& text) {
    LoggerFunc func;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        func = loggerFunc_;
    }
    if (func) {
        func(text);
    } else {
        // Without a logger function the report goes to the console by contract.
        std::cerr << text << std::endl;
    }
}
