#pragma once

// One request in progress, with its retry and same-origin redirects: the stages, the deadline
// and the decision after a response. The transport (plain socket or TLS stream) is the derived
// class's.
//
// Threading: on the client's io_context only; every pending completion holds a shared reference
// to the request object, which holds one to its client.
// Failure mode: a failing stage calls the client's failure handler once and aborts; abort cancels
// every pending operation, and completions arriving after it do nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "simple_http/basic_client.h"
#include "stage_deadline.h"

namespace simple_http {

class client_private : public std::enable_shared_from_this<client_private> {
public:
    virtual ~client_private() = default;

    /// The request object for the URL's scheme, or none after reporting unsupported_scheme.
    static std::shared_ptr<client_private> privateForRequest(const url& target,
                                                             const std::shared_ptr<basic_client>& client);

    /// Builds the request (throws std::invalid_argument for an unknown method) and starts it.
    void performRequest(const url& target, const basic_client::request_options& options);

protected:
    client_private(boost::asio::io_context& ioContext, std::shared_ptr<basic_client> client);

    // Transport, each ending in the completion named.
    virtual void connectSocket() = 0;  // fresh socket (and stream); onConnect, then onConnected
    virtual void writeRequest() = 0;   // onWrite
    virtual void readHeader() = 0;     // onReadHeader
    virtual void readBody() = 0;       // onRead
    virtual void closeSocket() = 0;    // orderly end, bounded by the time-out
    virtual void dropSocket() = 0;     // close at once, no orderly end

    void onResolve(const boost::system::error_code& error, boost::asio::ip::tcp::resolver::results_type results);
    void onConnected();
    void onWrite(const boost::system::error_code& error);
    void onReadHeader(const boost::system::error_code& error);
    void onRead(const boost::system::error_code& error);
    // False after reporting `error` (or when the request has ended): the completion stops there.
    bool proceed(const boost::system::error_code& error, fail_reason reason, const char* prefix);

    int timeoutMs() const;
    void resetTimeout(client_state stage);
    void fail(fail_reason reason, std::string_view message);
    // Ends the request: every pending operation is cancelled and the client's handlers dropped.
    // Orderly (after a delivered response, nothing pending on the stream): the transport's
    // orderly close; otherwise the socket is closed at once.
    void abort(bool orderly);

    boost::asio::io_context& ioContext_;
    std::shared_ptr<basic_client> client_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser_;
    request request_;
    const response noResponse_;  // what a failure before any response reports
    boost::asio::ip::tcp::resolver::results_type endpoints_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::steady_timer deadline_;
    stage_deadline stages_;
    url url_;
    basic_client::request_options options_{};
    bool finished_ = false;

private:
    void connect();
    void sendRequest();
    void handle();
    void resend();
    void followElsewhere(const url& next);
    void setBasicUpFront();
    // A host written as an address needs no resolution, so no resolver thread starts for it: the
    // endpoint is handed on through the loop. False for a name (or a port it cannot read).
    bool resolveNumericHost();
};

}  // namespace simple_http
