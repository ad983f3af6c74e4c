#pragma once

// A small asynchronous HTTP/1.1 client over plain TCP or TLS: one request with its follow-ups
// (one authentication retry, redirects), reported to one of two handlers.
//
// Threading: a client and its requests live on the caller's io_context: call performRequest
// before running it, or from a completion on it; every handler runs on the thread that runs it.
// The client starts no thread and takes no lock. The TLS context is one per process, built on the
// first https request.
// Failure mode: each failed stage calls failureHandler once (reason and message, never a
// password) and ends the request; exactly one handler is called for a request that ends while the
// loop runs, and none after that. Thrown out of performRequest: std::bad_weak_ptr for a client not
// under shared ownership, std::invalid_argument for an unknown method, the TLS context's error.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include "simple_http/url.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace simple_http {

enum class fail_reason {
    unexpected = 0,
    unsupported_scheme = 1,
    resolve_failed = 2,
    connect_failed = 3,
    handshake_failed = 4,
    timed_out = 5,
    write_failed = 6,
    read_failed = 7,
};

/// The stage of a request; every stage has the full time-out.
enum class client_state { resolve = 0, connect, handshake, request, header, contents, finished };

/// The stage's word in a time-out message ("header"); empty for finished.
std::string_view stageText(client_state stage);

using request = boost::beast::http::request<boost::beast::http::empty_body>;
using response = boost::beast::http::response<boost::beast::http::string_body>;

class client_private;

class basic_client : public std::enable_shared_from_this<basic_client> {
public:
    using response_handler = std::function<void(request&, response&)>;
    using failure_handler = std::function<void(const request&, const response&, fail_reason, std::string_view)>;

    basic_client(boost::asio::io_context& ioContext, response_handler responseHandler, int timeoutMs);

    /// Called instead of the response handler when a stage fails or outlives the time-out.
    failure_handler failureHandler;

    /// Starts the request and returns at once. Credentials from the URL are taken when the client
    /// holds none; they, and Basic up front, serve only the URL's scheme, host and port.
    /// maxRedirects: how many 301, 302 or 307 to follow (0: the redirect is the response).
    /// version: 11 for HTTP/1.1, 10 for HTTP/1.0.
    void performRequest(const url& target, boost::beast::http::verb method,
                        boost::beast::http::empty_body::value_type body, std::string_view contentType, int maxRedirects,
                        bool basicAuthentication, int version);

    /// The credentials for Basic and Digest, and whether the first request carries Basic.
    void setAuthorization(std::string_view user, std::string_view passwd, bool basicAuthentication);

    client_state state() const { return state_; }

private:
    friend class client_private;

    struct request_options {
        boost::beast::http::verb method;
        std::string contentType;
        int maxRedirects;
        bool basicAuthentication;
        int version;
    };

    void startRequest(const url& target, const request_options& options);
    // Credentials for a request to `target`: empty unless it is the origin they were given for.
    bool credentialsFor(const url& target, std::string& user, std::string& passwd) const;
    void failure(fail_reason reason, std::string_view message);
    void dropHandlers();

    boost::asio::io_context& ioContext_;
    response_handler responseHandler_;
    std::string userName_;
    std::string userPassword_;
    url credentialOrigin_;
    int timeoutMs_;
    bool basicAuthentication_ = false;
    client_state state_ = client_state::finished;
};

}  // namespace simple_http
