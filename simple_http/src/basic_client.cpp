/*
 * Holds what outlives a single exchange: the handlers, the credentials and the origin they belong
 * to. performRequest fixes that origin and passes on to startRequest, which creates a
 * client_private to do the network work. A redirect to another origin enters at startRequest
 * instead, so the credential origin stays that of the first URL.
 */
#include "simple_http/basic_client.h"

#include "client_private.h"

namespace simple_http {

std::string_view stageText(client_state stage) {
    switch (stage) {
    case client_state::resolve:
        return "resolve";
    case client_state::connect:
        return "connect";
    case client_state::handshake:
        return "handshake";
    case client_state::request:
        return "request";
    case client_state::header:
        return "header";
    case client_state::contents:
        return "contents";
    case client_state::finished:
        break;
    }
    return {};
}

basic_client::basic_client(boost::asio::io_context& ioContext, response_handler responseHandler, int timeoutMs)
    : ioContext_(ioContext), responseHandler_(std::move(responseHandler)), timeoutMs_(timeoutMs) {}

void basic_client::performRequest(const url& target, boost::beast::http::verb method,
                                  boost::beast::http::empty_body::value_type, std::string_view contentType,
                                  int maxRedirects, bool basicAuthentication, int version) {
    // Credentials from the URL count only when both parts are present, and they replace a stored
    // pair that lacks either part.
    if (!target.user().empty() && !target.passwd().empty() && (userName_.empty() || userPassword_.empty())) {
        setAuthorization(target.user(), target.passwd(), basicAuthentication);
    }
    credentialOrigin_ = target;
    startRequest(target, request_options{method, std::string(contentType), maxRedirects, basicAuthentication, version});
}

void basic_client::startRequest(const url& target, const request_options& options) {
    const std::shared_ptr<basic_client> self = shared_from_this();  // std::bad_weak_ptr when not shared
    const std::shared_ptr<client_private> request = client_private::privateForRequest(target, self);
    if (request) {
        request->performRequest(target, options);
    }
}

void basic_client::setAuthorization(std::string_view user, std::string_view passwd, bool basicAuthentication) {
    userName_ = std::string(user);
    userPassword_ = std::string(passwd);
    basicAuthentication_ = basicAuthentication;
}

// Leaves both outputs unchanged when it returns false, so a caller starting with empty strings can
// ignore the result.
bool basic_client::credentialsFor(const url& target, std::string& user, std::string& passwd) const {
    if (userName_.empty() || userPassword_.empty() || !sameOrigin(target, credentialOrigin_)) {
        return false;
    }
    user = userName_;
    passwd = userPassword_;
    return true;
}

void basic_client::failure(fail_reason reason, std::string_view message) {
    // Calls a copy, so the callable stays alive even if the handler replaces or clears
    // failureHandler while it runs.
    const failure_handler handler = failureHandler;
    if (handler) {
        handler(request(), response(), reason, message);
    }
}

void basic_client::dropHandlers() {
    // Clearing the handlers also releases what they captured, which ends a reference cycle when a
    // handler holds the client.
    responseHandler_ = nullptr;
    failureHandler = nullptr;
}

}  // namespace simple_http
