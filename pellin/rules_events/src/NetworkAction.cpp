#include <pellin/rules_events/NetworkAction.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/status.hpp>

#include <logging_manager/LoggingManager.h>
#include <simple_http/basic_client.h>
#include <simple_http/url.h>

#include "ArenaTaskGroup.h"
#include "RequestQueue.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {

const char* const TRACK_ID_MARKER = "$TRACK_ID";

// Status of a request before either handler ran.
constexpr int NO_ANSWER = -1;
// Status after the failure handler ran.
constexpr int FAILED = 0;
constexpr int OK = 200;

// How long a drainer whose queue ran dry waits for another request before it ends. A launch in a
// burst then finds a drainer and starts no task; an idle action holds no thread for longer.
constexpr std::chrono::microseconds LINGER(200);

// `url` with its first marker replaced by the id, written over `target` (whose capacity is kept).
void putInId(const std::string& url, TrackableID id, std::string& target) {
    const std::size_t marker = url.find(TRACK_ID_MARKER);
    if (marker == std::string::npos) {
        target.assign(url);
        return;
    }
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, id.value());
    const std::size_t markerLength = std::char_traits<char>::length(TRACK_ID_MARKER);
    target.assign(url, 0, marker).append(digits, written.ptr).append(url, marker + markerLength, std::string::npos);
}

}  // namespace

struct NetworkAction::Worker : ArenaTaskGroup {
    Worker() : ArenaTaskGroup(static_cast<int>(MAX_CONCURRENT_REQUESTS)) {}
};

NetworkAction::NetworkAction() : LoggedComponent("NetworkAction"), queued_(std::make_unique<RequestQueue>()) {}

NetworkAction::~NetworkAction() {
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        worker = std::move(worker_);
    }
    // Outside the lock: the drainers take it until the queue is empty.
    worker.reset();
}

std::string NetworkAction::maskedUrl(const std::string& url) {
    const simple_http::url parsed(url);
    if (parsed.valid()) {
        return parsed.maskedText();
    }
    // A text the parser refused may still carry credentials: mask between the authority's first ':'
    // and its last '@'.
    const std::size_t scheme = url.find("://");
    const std::size_t begin = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
    const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < begin) {
        return url;
    }
    const std::size_t colon = url.find(':', begin);
    if (colon == std::string::npos || colon > at) {
        return url;
    }
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

void NetworkAction::sendTrackRequest(const std::string& url, TrackableID id, ResultCallback callback,
                                     boost::beast::http::verb method, int timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hasHost(url)) {
            prune();
            queueRequest(url, id, std::move(callback), method, timeoutMs);
            return;
        }
    }
    logger.warnStream() << "Invalid url given: \"" << maskedUrl(url) << "\"; only supporting valid http request";
}

bool NetworkAction::hasHost(const std::string& url) {
    const auto checked = checkedUrls_.find(url);
    if (checked != checkedUrls_.end()) {
        return checked->second;
    }
    if (checkedUrls_.size() >= CHECKED_URLS_LIMIT) {
        checkedUrls_.clear();
    }
    const bool valid = !simple_http::url(url).host().empty();
    checkedUrls_.emplace(url, valid);
    return valid;
}

void NetworkAction::prune() {
    if (kept_ < pruneAt_) {
        return;
    }
    kept_ = queued_->size() + busyDrainers_;
    // While many run, the next pruning waits until their number has doubled.
    pruneAt_ = std::max(PRUNE_THRESHOLD, 2 * kept_);
}

std::size_t NetworkAction::pendingRequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

void NetworkAction::queueRequest(const std::string& url, TrackableID id, ResultCallback callback,
                                 boost::beast::http::verb method, int timeoutMs) {
    std::unique_ptr<QueuedRequest> request = queued_->take();
    putInId(url, id, request->url);
    const bool debugging = logger.isEnabled(LogLevel::debug);
    if (debugging) {
        logger.debugStream() << "Requesting " << maskedUrl(request->url);
    }
    const auto start = debugging ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    request->timeoutMs = timeoutMs;
    request->method = method;
    request->callback = std::move(callback);
    queued_->push(std::move(request));
    queuedCount_.store(queued_->size(), std::memory_order_release);
    ++kept_;
    // A drainer that is not carrying out a request (starting, or waiting for one) will take this
    // one; otherwise one more starts, up to the limit (the others then wait in the queue).
    if (queued_->size() > drainers_ - busyDrainers_ && drainers_ < MAX_CONCURRENT_REQUESTS) {
        if (!worker_) {
            worker_ = std::make_unique<Worker>();
        }
        worker_->run([this] { drain(); });
        ++drainers_;  // counted once launched (the drainer needs the lock held here to count itself out)
    }
    if (debugging) {
        logger.debugStream()
            << "Request launch taken: "
            << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()
            << " microseconds";
    }
}

void NetworkAction::drain() {
    // Kept from request to request while each ends without leaving work in it.
    std::unique_ptr<boost::asio::io_context> io;
    std::unique_ptr<QueuedRequest> request;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (request) {
            --busyDrainers_;
            queued_->recycle(std::move(request));
        }
        request = queued_->pop();
        if (!request) {
            const bool stopping = stopping_;
            lock.unlock();
            const bool more = !stopping && lingerForRequest();
            lock.lock();
            // Ends only when the queue is seen empty under the lock, where a launch counts the drainers.
            if (!more && queued_->empty()) {
                --drainers_;
                return;
            }
            continue;
        }
        queuedCount_.store(queued_->size(), std::memory_order_release);
        ++busyDrainers_;
        lock.unlock();
        carryOut(io, *request);
        lock.lock();
    }
}

bool NetworkAction::lingerForRequest() const {
    const auto until = std::chrono::steady_clock::now() + LINGER;
    do {
        if (queuedCount_.load(std::memory_order_acquire) != 0) {
            return true;
        }
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return queuedCount_.load(std::memory_order_acquire) != 0;
}

void NetworkAction::carryOut(std::unique_ptr<boost::asio::io_context>& io, const QueuedRequest& request) const {
    try {
        performRequest(io, request);
    } catch (...) {
        // A callback that throws something other than an exception: the drainer goes on.
        logger.error("Can't complete request: unknown failure");
    }
}

void NetworkAction::performRequest(std::unique_ptr<boost::asio::io_context>& io, const QueuedRequest& request) const {
    const std::string& url = request.url;
    if (request.method != boost::beast::http::verb::get) {
        if (logger.isEnabled(LogLevel::warn)) {
            logger.warnStream() << "Can't complete request: "
                                << std::string(boost::beast::http::to_string(request.method))
                                << " method not supported. url: " << maskedUrl(url);
        }
        return;
    }
    // The handlers refer to these until they have run; a loop left with work when the time is up
    // is dropped with its handlers before they go.
    int status = NO_ANSWER;
    std::string errorText;
    try {
        if (!io) {
            io = std::make_unique<boost::asio::io_context>();
        }
        io->restart();
        auto client = std::make_shared<simple_http::basic_client>(
            *io,
            [&status, &errorText](simple_http::request&, simple_http::response& response) {
                status = static_cast<int>(response.result_int());
                if (status != OK) {
                    errorText = std::string(response.reason());
                    if (errorText.empty()) {
                        errorText = std::string(boost::beast::http::obsolete_reason(response.result()));
                    }
                }
            },
            3000);
        client->failureHandler = [&status, &errorText](const simple_http::request&, const simple_http::response&,
                                                       simple_http::fail_reason, std::string_view message) {
            status = FAILED;
            errorText = std::string(message);
        };
        client->performRequest(simple_http::url(url), boost::beast::http::verb::get, {}, "", 0, false, 11);
        client.reset();
        io->run_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeoutMs));
        if (!io->stopped()) {
            io.reset();
        }
    } catch (const std::exception& e) {
        io.reset();
        logger.error(std::string("Can't complete request: ") + e.what());
        return;
    }
    try {
        report(status, errorText, request.callback);
    } catch (const std::exception& e) {
        logger.error(std::string("Can't complete request: ") + e.what());
    }
}

void NetworkAction::report(int status, const std::string& errorText, const ResultCallback& callback) const {
    if (status == NO_ANSWER) {
        logger.warn("Can't complete request: Connection timed out.");
        callback(false, 0, "Connection timed out");
    } else if (status == FAILED) {
        logger.warn("Can't complete request: " + errorText);
        callback(false, 0, errorText);
    } else if (status == OK) {
        logger.debugStream() << "Request completed, response: " << status;
        callback(true, OK, std::string());
    } else {
        logger.warnStream() << "Request failed, response: " << status;
        callback(false, static_cast<unsigned int>(status), errorText);
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
