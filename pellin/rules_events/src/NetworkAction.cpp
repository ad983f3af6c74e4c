#include <pellin/rules_events/NetworkAction.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/status.hpp>

#include <logging_manager/LoggingManager.h>
#include <simple_http/basic_client.h>
#include <simple_http/url.h>

#include "ArenaTaskGroup.h"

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

}  // namespace

struct NetworkAction::Worker : ArenaTaskGroup {
    Worker() : ArenaTaskGroup(static_cast<int>(MAX_CONCURRENT_REQUESTS)) {}
};

NetworkAction::NetworkAction() : LoggedComponent("NetworkAction") {}

NetworkAction::~NetworkAction() {
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        worker = std::move(worker_);
    }
    // Outside the lock: the drainers take it until the queue is empty.
    worker.reset();
    pendingRequests_.clear();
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
    std::string target;
    const std::size_t marker = url.find(TRACK_ID_MARKER);
    if (marker == std::string::npos) {
        target = url;
    } else {
        const std::string number = std::to_string(id.value());
        const std::size_t markerLength = std::char_traits<char>::length(TRACK_ID_MARKER);
        target.reserve(url.size() - markerLength + number.size());
        target.append(url, 0, marker).append(number).append(url, marker + markerLength, std::string::npos);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hasHost(url)) {
            prune();
            queueRequest(std::move(target), timeoutMs, method, std::move(callback));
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
    if (pendingRequests_.size() < pruneAt_) {
        return;
    }
    const auto finished = [](std::future<bool>& request) {
        return request.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    pendingRequests_.erase(std::remove_if(pendingRequests_.begin(), pendingRequests_.end(), finished),
                           pendingRequests_.end());
    // While many run, the next scan waits until their number has doubled: a launch costs the
    // same however many requests are under way.
    pruneAt_ = std::max(PRUNE_THRESHOLD, 2 * pendingRequests_.size());
}

std::size_t NetworkAction::pendingRequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingRequests_.size();
}

void NetworkAction::queueRequest(std::string url, int timeoutMs, boost::beast::http::verb method,
                                 ResultCallback callback) {
    const bool debugging = logger.isEnabled(LogLevel::debug);
    if (debugging) {
        logger.debugStream() << "Requesting " << maskedUrl(url);
    }
    const auto start = debugging ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    queued_.push_back(Request{std::move(url), timeoutMs, method, std::move(callback), std::promise<bool>()});
    pendingRequests_.push_back(queued_.back().done.get_future());
    // A drainer that has not taken a request yet will take this one; otherwise one more starts,
    // up to the limit (the others then wait in the queue).
    if (queued_.size() > drainers_ - busyDrainers_ && drainers_ < MAX_CONCURRENT_REQUESTS) {
        if (!worker_) {
            worker_ = std::make_unique<Worker>();
        }
        ++drainers_;
        worker_->run([this] { drain(); });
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
    for (;;) {
        Request request;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queued_.empty()) {
                --drainers_;
                return;
            }
            request = std::move(queued_.front());
            queued_.pop_front();
            ++busyDrainers_;
        }
        try {
            request.done.set_value(performRequest(io, request));
        } catch (...) {
            request.done.set_exception(std::current_exception());
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --busyDrainers_;
    }
}

bool NetworkAction::performRequest(std::unique_ptr<boost::asio::io_context>& io, const Request& request) const {
    const std::string& url = request.url;
    if (request.method != boost::beast::http::verb::get) {
        if (logger.isEnabled(LogLevel::warn)) {
            logger.warnStream() << "Can't complete request: "
                                << std::string(boost::beast::http::to_string(request.method))
                                << " method not supported. url: " << maskedUrl(url);
        }
        return false;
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
        return false;
    }
    try {
        report(status, errorText, request.callback);
        return true;
    } catch (const std::exception& e) {
        logger.error(std::string("Can't complete request: ") + e.what());
        return false;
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
