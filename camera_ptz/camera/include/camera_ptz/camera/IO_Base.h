#pragma once

// The request pool shared by every HTTP camera of the process: four workers, at most ten requests
// admitted (queued or running) at a time, and one HTTP client with its own event loop per request.
//
// Threading: httpGetSimpleAuth and enqueTask may be called from any thread and return at once; the
// callbacks run on a pool thread. Every queued task keeps the pool alive until it has run, and the
// pool is never destroyed on one of its own threads: when the last holder lets go on a worker
// (inside a callback), a thread of its own stops and joins the workers.
// Failure mode: a refused request (OVERFLOW), a transport failure or a time-out calls no callback
// and is logged as a warning; every admitted task gives its admission back exactly once, however it
// ends.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <logging_manager/LoggedComponent.h>

class ThreadPool;

namespace ptz_camera {

class IO_Base : public LoggedComponent, public std::enable_shared_from_this<IO_Base> {
public:
    using Callback = std::function<void(int status, std::string text)>;

    static constexpr std::size_t NUM_THREADS = 4;

    explicit IO_Base(int timeout_ms = 1000, std::size_t max_in_flight = 10);
    ~IO_Base() override;
    IO_Base(const IO_Base&) = delete;
    IO_Base& operator=(const IO_Base&) = delete;

    /// The live shared pool, or a new one (1000 ms, 10) when none lives; one at a time.
    static std::shared_ptr<IO_Base> instance();
    /// Waits, at most limit, until no pool lives and its workers are joined (a request keeps its
    /// pool alive up to its time-out after the last camera let go). For the end of the process, so
    /// that no request runs, or seems to, under the libraries' exit cleanup (OpenSSL's). True when
    /// none lives.
    static bool awaitEnd(std::chrono::milliseconds limit);

    /// Admits one GET of url with these credentials (used when both are non-empty; Digest or Basic
    /// as the camera's challenge asks) and queues it. callback gets the status and, for 200 and 204,
    /// the body, otherwise the reason text.
    virtual void httpGetSimpleAuth(const std::string& url, const Callback& callback, const std::string& user,
                                   const std::string& password);
    /// Admits an arbitrary task under the same limit.
    void enqueTask(const std::function<void()>& task);

    /// Requests admitted and not yet finished.
    std::size_t inFlight() const { return in_flight_.load(); }

private:
    class Admission;

    bool admit();
    void release();
    void queue(const std::function<void(Admission&)>& work);
    void runRequest(const std::string& url, const Callback& callback, const std::string& user,
                    const std::string& password, Admission& admission);

    std::unique_ptr<ThreadPool> pool_;
    int timeout_ms_;
    std::size_t max_in_flight_;
    std::atomic<std::size_t> in_flight_{0};

    static std::mutex s_mutex_;
    static std::weak_ptr<IO_Base> s_io_base_;
};

}  // namespace ptz_camera
