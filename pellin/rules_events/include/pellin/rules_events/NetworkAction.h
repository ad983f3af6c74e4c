#pragma once

// The HTTP requests of network-action rules: "$TRACK_ID" in a rule's URL becomes the trackable's
// id, and one GET per call runs in the background with a time limit; its outcome goes to the
// caller's callback.
//
// Threading: `sendTrackRequest` may be called from any thread (the violation and the crossing
// threads); a mutex covers the pending futures and the task group. Requests run as tasks of a
// task group inside a TBB arena of their own, so a thread that waits for another task group (the
// tracker's, the synchronizer's) never runs a request and never waits for one; each request has its
// own I/O context and client, and its callback runs on the arena's worker.
// Failure mode: a URL without host is refused with a warning and no callback; a time-out, a failed
// connection and any answer but 200 reach the callback with success false; nothing is retried.
// Logged URLs have their password masked. The destructor waits for every running request (each
// ends within its time limit).

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/beast/http/verb.hpp>

#include <logging_manager/LoggedComponent.h>
#include <pellin_types/TrackableID.h>

namespace varnello {
namespace pellin {
namespace modules {

class NetworkAction : public LoggedComponent {
public:
    /// (success, status code, message): (true, 200, "") on success; (false, 0, failure text) without
    /// an answer; (false, code, reason phrase) for any other answer.
    using ResultCallback = std::function<void(bool, unsigned int, const std::string&)>;

    /// Futures of finished requests are dropped once this many are pending (and, while more run,
    /// once twice as many as after the last pruning are).
    static constexpr std::size_t PRUNE_THRESHOLD = 11;
    /// Requests that may run at once; later ones wait in the arena.
    static constexpr int MAX_CONCURRENT_REQUESTS = 4;

    NetworkAction();
    ~NetworkAction() override;
    NetworkAction(const NetworkAction&) = delete;
    NetworkAction& operator=(const NetworkAction&) = delete;

    /// Replaces the first "$TRACK_ID" by the id and launches the request; returns at once.
    void sendTrackRequest(const std::string& url, TrackableID id, const ResultCallback& callback,
                          boost::beast::http::verb method, int timeoutMs);

    /// The futures kept (for tests and diagnostics).
    std::size_t pendingRequestCount() const;

    /// The text with the password of its authority (if any) replaced by "***".
    static std::string maskedUrl(const std::string& url);

private:
    struct Worker;

    // Called under mutex_.
    std::future<bool> sendRequest(std::string url, int timeoutMs, boost::beast::http::verb method,
                                  const ResultCallback& callback);
    // The request task: true when the request was carried out (whatever its answer).
    bool performRequest(const std::string& url, int timeoutMs, boost::beast::http::verb method,
                        const ResultCallback& callback) const;

    mutable std::mutex mutex_;
    std::vector<std::future<bool>> pendingRequests_;
    std::size_t pruneAt_ = PRUNE_THRESHOLD;
    std::unique_ptr<Worker> worker_;  // arena and task group, made at the first request
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
