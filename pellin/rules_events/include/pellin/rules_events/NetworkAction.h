#pragma once

// The HTTP requests of network-action rules: "$TRACK_ID" in a rule's URL becomes the trackable's
// id, and one GET per call runs in the background with a time limit; its outcome goes to the
// caller's callback.
//
// Threading: `sendTrackRequest` may be called from any thread (the violation and the crossing
// threads); a mutex covers the queue, the counts and the task group. A launch only queues the
// request: up to four drain tasks of a task group inside a TBB arena of their own carry the queue
// out in order, so a thread that waits for another task group (the tracker's, the
// synchronizer's) never runs a request and never waits for one. A drainer whose queue ran dry
// stays a little while (yielding its thread) before it ends, so that a launch in a burst finds it
// there and neither starts a task nor wakes a thread. Each drainer keeps one I/O context from
// request to request (a new one after a request that left work in it), each request has its own
// client, and its callback runs on the arena's worker.
// Failure mode: a URL without host is refused with a warning and no callback; a time-out, a failed
// connection and any answer but 200 reach the callback with success false; nothing is retried.
// Logged URLs have their password masked. The destructor waits for every queued and running
// request (each ends within its time limit).

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/beast/http/verb.hpp>

#include <logging_manager/LoggedComponent.h>
#include <pellin_types/TrackableID.h>

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace varnello {
namespace pellin {
namespace modules {

class RequestQueue;
struct QueuedRequest;

class NetworkAction : public LoggedComponent {
public:
    /// (success, status code, message): (true, 200, "") on success; (false, 0, failure text) without
    /// an answer; (false, code, reason phrase) for any other answer.
    using ResultCallback = std::function<void(bool, unsigned int, const std::string&)>;

    /// Finished requests stop being counted once this many are kept (and, while more run, once
    /// twice as many as after the last pruning are).
    static constexpr std::size_t PRUNE_THRESHOLD = 11;
    /// Requests that may run at once; later ones wait in the queue.
    static constexpr std::size_t MAX_CONCURRENT_REQUESTS = 4;
    /// URL texts whose check is remembered; the memory starts afresh once it holds this many.
    static constexpr std::size_t CHECKED_URLS_LIMIT = 256;

    NetworkAction();
    ~NetworkAction() override;
    NetworkAction(const NetworkAction&) = delete;
    NetworkAction& operator=(const NetworkAction&) = delete;

    /// Replaces the first "$TRACK_ID" by the id and launches the request; returns at once. Whether
    /// a URL text has a host is decided once per text (a bounded memory of the texts seen).
    void sendTrackRequest(const std::string& url, TrackableID id, ResultCallback callback,
                          boost::beast::http::verb method, int timeoutMs);

    /// The requests kept: those launched since the last pruning and those it found unfinished (for
    /// tests and diagnostics).
    std::size_t pendingRequestCount() const;

    /// The text with the password of its authority (if any) replaced by "***".
    static std::string maskedUrl(const std::string& url);

private:
    struct Worker;

    // Called under mutex_.
    bool hasHost(const std::string& url);
    void prune();
    void queueRequest(const std::string& url, TrackableID id, ResultCallback callback, boost::beast::http::verb method,
                      int timeoutMs);
    // A task of the arena: carries out queued requests one after the other until none is left
    // for a little while.
    void drain();
    // Whether a request came while the drainer waited, which it does for at most the lingering time.
    bool lingerForRequest() const;
    // The request's outcome to its callback; whatever escapes is logged.
    void carryOut(std::unique_ptr<boost::asio::io_context>& io, const QueuedRequest& request) const;
    // One request on the drainer's loop, which it makes when there is none and drops when the
    // request leaves work in it.
    void performRequest(std::unique_ptr<boost::asio::io_context>& io, const QueuedRequest& request) const;
    void report(int status, const std::string& errorText, const ResultCallback& callback) const;

    mutable std::mutex mutex_;
    std::unique_ptr<RequestQueue> queued_;
    std::atomic<std::size_t> queuedCount_{0};  // queued_'s size, read by lingering drainers without the lock
    bool stopping_ = false;                    // the destructor has begun: drainers end once the queue is empty
    std::size_t drainers_ = 0;                 // drain tasks launched and not ended
    std::size_t busyDrainers_ = 0;             // of them, those carrying out a request
    std::size_t kept_ = 0;                     // see pendingRequestCount
    std::size_t pruneAt_ = PRUNE_THRESHOLD;
    std::unordered_map<std::string, bool> checkedUrls_;  // text -> has a host
    std::unique_ptr<Worker> worker_;                     // arena and task group, made at the first request
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
