#include <pellin/rules_events/NetworkAction.h>

#include <algorithm>
#include <chrono>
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
    Worker() : ArenaTaskGroup(MAX_CONCURRENT_REQUESTS) {}
};

NetworkAction::NetworkAction() : LoggedComponent("NetworkAction") {}

NetworkAction::~NetworkAction() {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_.reset();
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

void NetworkAction::sendTrackRequest(const std::string& url, TrackableID id, const ResultCallback& callback,
                                     boost::beast::http::verb method, int timeoutMs) {
    const simple_http::url parsed(url);
    if (parsed.host().empty()) {
        logger.warnStream() << "Invalid url given: \"" << maskedUrl(url) << "\"; only supporting valid http request";
        return;
    }
    std::string target = url;
    const std::size_t marker = target.find(TRACK_ID_MARKER);
    if (marker != std::string::npos) {
        target.replace(marker, std::char_traits<char>::length(TRACK_ID_MARKER), std::to_string(id.value()));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (pendingRequests_.size() >= pruneAt_) {
        const auto finished = [](std::future<bool>& request) {
            return request.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        pendingRequests_.erase(std::remove_if(pendingRequests_.begin(), pendingRequests_.end(), finished),
                               pendingRequests_.end());
        // While many run, the next scan waits until their number has doubled: a launch costs the
        // same however many requests are under way.
        pruneAt_ = std::max(PRUNE_THRESHOLD, 2 * pendingRequests_.size());
    }
    pendingRequests_.push_back(sendRequest(std::move(target), timeoutMs, method, callback));
}

std::size_t NetworkAction::pendingRequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingRequests_.size();
}

std::future<bool> NetworkAction::sendRequest(std::string url, int timeoutMs, boost::beast::http::verb method,
                                             const ResultCallback& callback) {
    if (logger.isEnabled(LogLevel::debug)) {
        logger.debugStream() << "Requesting " << maskedUrl(url);
    }
    const auto start = std::chrono::steady_clock::now();
    if (!worker_) {
        worker_ = std::make_unique<Worker>();
    }
    std::future<bool> future = worker_->run([this, url = std::move(url), timeoutMs, method, callback] {
        return performRequest(url, timeoutMs, method, callback);
    });
    if (logger.isEnabled(LogLevel::debug)) {
        logger.debugStream()
            << "Request launch taken: "
            << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()
            << " microseconds";
    }
    return future;
}

bool NetworkAction::performRequest(const std::string& url, int timeoutMs, boost::beast::http::verb method,
                                   const ResultCallback& callback) const {
    try {
        // Declared before the I/O context: its pending handlers refer to them until it is gone.
        int status = NO_ANSWER;
        std::string errorText;
        boost::asio::io_context io;
        auto client = std::make_shared<simple_http::basic_client>(
            io,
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
        if (method != boost::beast::http::verb::get) {
            logger.warnStream() << "Can't complete request: " << std::string(boost::beast::http::to_string(method))
                                << " method not supported. url: " << maskedUrl(url);
            return false;
        }
        client->performRequest(simple_http::url(url), boost::beast::http::verb::get, {}, "", 0, false, 11);
        io.run_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
        io.stop();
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
        return true;
    } catch (const std::exception& e) {
        logger.error(std::string("Can't complete request: ") + e.what());
        return false;
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
