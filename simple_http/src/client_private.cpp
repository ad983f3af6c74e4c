/*
 * Drives one request as a chain of completions on the io_context: resolve, connect, write, read
 * header, read body, then handle. Each stage arms the shared deadline through resetTimeout, and
 * each completion goes through proceed, which stops the chain after a failure or once the request
 * has ended. handle asks decide whether to deliver the response, answer a challenge or follow a
 * redirect; the last two run the chain again. Every ending sets finished_ before a user handler is
 * called, so late completions do nothing.
 */
#include "client_private.h"

#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/field.hpp>

#include "decision.h"
#include "response_facts.h"
#include "simple_http/digest_authenticator.h"

namespace simple_http {

namespace http = boost::beast::http;

namespace {

constexpr std::uint64_t headerLimit = 8 * 1024;
constexpr std::uint64_t bodyLimit = 8 * 1024 * 1024;

}  // namespace

// Collects all WWW-Authenticate fields in message order, since a server may send one field per
// scheme, but only the first Location.
response_facts factsOf(const response& message) {
    response_facts facts;
    facts.status = message.result_int();
    const auto challenges = message.equal_range(http::field::www_authenticate);
    for (auto field = challenges.first; field != challenges.second; ++field) {
        facts.challenges.emplace_back(field->value());
    }
    const auto location = message.find(http::field::location);
    if (location != message.end()) {
        facts.hasLocation = true;
        facts.location = std::string(location->value());
    }
    return facts;
}

client_private::client_private(boost::asio::io_context& ioContext, std::shared_ptr<basic_client> client)
    : ioContext_(ioContext), client_(std::move(client)), resolver_(ioContext), deadline_(ioContext) {}

void client_private::performRequest(const url& target, const basic_client::request_options& options) {
    options_ = options;
    url_ = target;
    request_.version(options.version);
    request_.method(options.method);
    request_.target(url_.target());
    request_.set(http::field::host, url_.hostField());
    request_.set(http::field::user_agent, "simple-beast-client/1.2");
    if (!options.contentType.empty()) {
        request_.set(http::field::content_type, options.contentType);
    }
    if (options.method == http::verb::post) {
        // The body type is empty, so a POST states a length of zero to tell the server that no
        // body follows.
        request_.set(http::field::content_length, "0");
    }
    if (options.basicAuthentication) {
        setBasicUpFront();
    }
    // The deadline is armed before the lookup starts, so the resolve stage is covered from its
    // beginning.
    resetTimeout(client_state::resolve);
    if (resolveNumericHost()) {
        return;
    }
    resolver_.async_resolve(std::string(url_.host()), std::string(url_.port()),
                            [self = shared_from_this()](const boost::system::error_code& error,
                                                        boost::asio::ip::tcp::resolver::results_type results) {
                                self->onResolve(error, std::move(results));
                            });
}

bool client_private::resolveNumericHost() {
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(std::string(url_.host()), error);
    unsigned int port = 0;
    const std::string_view portText = url_.port();
    const auto read = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error || read.ec != std::errc() || read.ptr != portText.data() + portText.size() || port == 0 || port > 65535) {
        return false;
    }
    const boost::asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    auto results =
        boost::asio::ip::tcp::resolver::results_type::create(endpoint, std::string(url_.host()), std::string(portText));
    // Completed through the loop all the same, as a resolution would be.
    boost::asio::post(ioContext_, [self = shared_from_this(), results = std::move(results)]() mutable {
        self->onResolve(boost::system::error_code(), std::move(results));
    });
    return true;
}

void client_private::setBasicUpFront() {
    std::string user;
    std::string passwd;
    // A URL outside the credential origin gets no Authorization field, whatever the options ask
    // for.
    if (client_->credentialsFor(url_, user, passwd)) {
        request_.set(http::field::authorization, basicAuthorization(user, passwd));
    }
}

bool client_private::proceed(const boost::system::error_code& error, fail_reason reason, const char* prefix) {
    // Checked before the error, because operations cancelled by abort still complete, usually with
    // operation_aborted, and must not be reported as a second failure.
    if (finished_) {
        return false;
    }
    if (error) {
        fail(reason, prefix + error.message());
        return false;
    }
    return true;
}

void client_private::onResolve(const boost::system::error_code& error,
                               boost::asio::ip::tcp::resolver::results_type results) {
    if (!proceed(error, fail_reason::resolve_failed, "Error resolving target: ")) {
        return;
    }
    // Kept as a member so that resend can open a new connection without resolving again.
    endpoints_ = std::move(results);
    connect();
}

void client_private::connect() {
    resetTimeout(client_state::connect);
    // Bytes left over from an earlier connection must not be read as the start of the next
    // response.
    buffer_.clear();
    connectSocket();
}

void client_private::onConnected() { sendRequest(); }

void client_private::sendRequest() {
    // A parser reads one message only, so each exchange gets a new one. This destroys the previous
    // response, and references to it end here.
    parser_.emplace();
    parser_->header_limit(headerLimit);
    parser_->body_limit(bodyLimit);
    if (request_.method() == http::verb::head) {
        // A response to HEAD may announce a Content-Length but carries no body; without skip the
        // parser would wait for bytes that never come.
        parser_->skip(true);
    }
    resetTimeout(client_state::request);
    writeRequest();
}

void client_private::onWrite(const boost::system::error_code& error) {
    if (!proceed(error, fail_reason::write_failed, "Error writing request: ")) {
        return;
    }
    resetTimeout(client_state::header);
    readHeader();
}

void client_private::onReadHeader(const boost::system::error_code& error) {
    if (!proceed(error, fail_reason::read_failed, "Error in response header: ")) {
        return;
    }
    resetTimeout(client_state::contents);
    readBody();
}

void client_private::onRead(const boost::system::error_code& error) {
    if (!proceed(error, fail_reason::read_failed, "Error reading response: ")) {
        return;
    }
    // The reading is over, so the deadline is stopped before deciding; a retry or a redirect arms
    // it again in a new stage.
    stages_.finish();
    deadline_.cancel();
    handle();
}

void client_private::handle() {
    // The reference points into parser_ and is valid only until sendRequest replaces the parser;
    // the delivering branch uses it without sending again.
    response& message = parser_->get();
    exchange_facts exchange;
    exchange.current = url_;
    exchange.method = std::string(request_.method_string());
    exchange.target = std::string(request_.target());
    // Tells decide whether this request already carried an answer.
    exchange.hasAuthorization = request_.count(http::field::authorization) > 0;
    exchange.redirectsLeft = options_.maxRedirects;
    client_->credentialsFor(url_, exchange.user, exchange.passwd);
    const decision next = decide(exchange, factsOf(message));
    switch (next.next) {
    case decision::step::deliver: {
        // Taken out before abort, which clears the client's handlers. The handler then runs last,
        // with the socket closed and the state finished.
        basic_client::response_handler handler = std::move(client_->responseHandler_);
        abort(true);
        if (handler) {
            handler(request_, message);
        }
        return;
    }
    case decision::step::retry:
        request_.set(http::field::authorization, next.authorization);
        resend();
        return;
    case decision::step::follow:
        if (!next.sameOrigin) {
            followElsewhere(next.location);
            return;
        }
        // On the same origin the request object is reused: method and content type stay, only
        // target, Host and Authorization change. With maxRedirects at 2, one redirect leaves 1 for
        // the next decision.
        url_ = next.location;
        request_.target(url_.target());
        request_.set(http::field::host, url_.hostField());
        // An answer to the old target's challenge does not answer the new one.
        request_.erase(http::field::authorization);
        if (options_.basicAuthentication) {
            setBasicUpFront();
        }
        --options_.maxRedirects;
        resend();
        return;
    }
}

// keep_alive has to be asked before sendRequest, which discards the parser holding the answer.
void client_private::resend() {
    if (parser_->keep_alive()) {
        sendRequest();
    } else {
        connect();  // a fresh socket (and TLS stream) to the endpoints already resolved
    }
}

void client_private::followElsewhere(const url& next) {
    // This request object ends quietly: the client's handlers now serve the new request.
    finished_ = true;
    stages_.finish();
    deadline_.cancel();
    dropSocket();
    basic_client::request_options options = options_;
    options.maxRedirects -= 1;
    // Asking for Basic here does not send credentials elsewhere: setBasicUpFront still goes
    // through credentialsFor. A chain that returns to the first origin gets them again.
    options.basicAuthentication = client_->basicAuthentication_;
    options.contentType = std::string(request_[http::field::content_type]);
    try {
        client_->startRequest(next, options);
    } catch (const std::exception& error) {
        // fail does not test finished_, so the failure handler is still reached although this
        // request has ended; it receives the redirect response from parser_.
        fail(fail_reason::handshake_failed, std::string("Error starting redirect: ") + error.what());
    }
}

int client_private::timeoutMs() const { return client_->timeoutMs_; }

// Gives the stage the full time-out: with 5000 ms, a resolve of 4 s and a connect of 4 s both
// pass. expires_after cancels the earlier wait, but a wait that has already expired may have its
// callback queued and then arrives without an error, which is why each callback carries its
// ticket.
void client_private::resetTimeout(client_state stage) {
    client_->state_ = stage;
    const std::uint64_t ticket = stages_.arm(stage);
    deadline_.expires_after(std::chrono::milliseconds(client_->timeoutMs_));
    deadline_.async_wait([self = shared_from_this(), ticket](const boost::system::error_code& error) {
        if (error == boost::asio::error::operation_aborted || self->finished_) {
            return;
        }
        if (error) {
            self->fail(fail_reason::timed_out, "Transfer timer error: " + error.message());
            return;
        }
        if (!self->stages_.fails(ticket)) {
            return;  // an earlier stage's wait: the timer has been armed again since
        }
        // The stage's word and the handler are both fetched before abort, which finishes the
        // stages and clears the handlers.
        const std::string message = "Transfer timeout during " + std::string(stageText(self->stages_.stage()));
        basic_client::failure_handler handler = self->client_->failureHandler;
        self->abort(false);
        if (handler) {
            handler(request(), response(), fail_reason::timed_out, message);
        }
    });
}

// Moves the handler out first, since abort clears it; the call comes last, when the request is
// already shut down. Before the first sendRequest there is no parser, so noResponse_ stands in for
// the response.
void client_private::fail(fail_reason reason, std::string_view message) {
    basic_client::failure_handler handler = std::move(client_->failureHandler);
    abort(false);
    if (handler) {
        handler(request_, parser_ ? parser_->get() : noResponse_, reason, message);
    }
}

// Ends the request without calling a handler; callers that want to report must take theirs
// beforehand. finished_ is set before the cancellations so that the completions they cause are
// ignored. An orderly end goes through closeSocket, a failure or time-out through dropSocket.
void client_private::abort(bool orderly) {
    finished_ = true;
    stages_.finish();
    client_->state_ = client_state::finished;
    deadline_.cancel();
    resolver_.cancel();
    if (orderly) {
        closeSocket();
    } else {
        dropSocket();
    }
    client_->dropHandlers();
}

}  // namespace simple_http
