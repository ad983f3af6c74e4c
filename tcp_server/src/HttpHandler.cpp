/*
 * Cuts a byte stream into HTTP requests with the http_parser library. HttpHandler::parse appends a
 * chunk to the retained bytes and runs the library over the part it has not yet seen; the
 * callbacks gather the pieces of a request in Parser. When a request ends, its callback pauses the
 * library, and parse drops the request's bytes and emits the message. A parse error, an upgrade or
 * too many retained bytes ends HTTP handling for good, and the bytes still retained go out as
 * unrecognized.
 */
#include <tcp_server/HttpHandler.h>

#include <string>
#include <utility>

#include <http_parser.h>

namespace varnello {
namespace intercoms {
namespace http {

/// The parser library's state, its callbacks and what they gather.
struct HttpHandler::Parser {
    Parser(std::size_t maxRequestSize, std::size_t maxBodySize)
        : maxRequestSize(maxRequestSize), maxBodySize(maxBodySize) {
        http_parser_init(&state, HTTP_REQUEST);
        // The callbacks find their Parser through this raw pointer, so the object must stay at one
        // address; the handler holds it by unique_ptr.
        state.data = this;
        // Clears the callback table, so it has to come before the assignments below.
        http_parser_settings_init(&settings);
        settings.on_message_begin = &Parser::onMessageBegin;
        settings.on_url = &Parser::onUrl;
        settings.on_status = &Parser::onStatus;
        settings.on_header_field = &Parser::onHeaderField;
        settings.on_header_value = &Parser::onHeaderValue;
        settings.on_headers_complete = &Parser::onHeadersComplete;
        settings.on_body = &Parser::onBody;
        settings.on_message_complete = &Parser::onMessageComplete;
    }

    static Parser& of(http_parser* state) { return *static_cast<Parser*>(state->data); }

    static int onMessageBegin(http_parser* state) {
        Parser& self = of(state);
        self.message = std::make_shared<HttpMessage>();
        self.url.clear();
        self.status.clear();
        self.field.clear();
        self.value.clear();
        self.body.clear();
        self.lastWasValue = false;
        return 0;
    }
    static int onUrl(http_parser* state, const char* at, std::size_t length) {
        of(state).url.append(at, length);
        return 0;
    }
    static int onStatus(http_parser* state, const char* at, std::size_t length) {
        of(state).status.append(at, length);
        return 0;
    }
    // The library may deliver a name or value in several pieces, so both are appended. A name
    // piece after a value piece means a new header: "Ho", "st", "a", "b", "Accept" stores Host as
    // "ab" when "Accept" arrives.
    static int onHeaderField(http_parser* state, const char* at, std::size_t length) {
        Parser& self = of(state);
        if (self.lastWasValue) {
            self.completeHeader();
        }
        self.lastWasValue = false;
        self.field.append(at, length);
        return 0;
    }
    static int onHeaderValue(http_parser* state, const char* at, std::size_t length) {
        Parser& self = of(state);
        self.lastWasValue = true;
        self.value.append(at, length);
        return 0;
    }
    static int onHeadersComplete(http_parser* state) {
        Parser& self = of(state);
        // No further name follows the last header, so it is stored here.
        self.completeHeader();
        // A declared body beyond the cap is refused before a byte of it is held.
        const bool declared = (state->flags & F_CONTENTLENGTH) != 0;
        // Without a declared length content_length holds the library's maximum as its unset mark,
        // so the flag must be tested too. The result -1 stops the library with an error, which
        // parse treats as bad input; a length equal to the cap passes.
        return declared && state->content_length > self.maxBodySize ? -1 : 0;
    }
    static int onBody(http_parser* state, const char* at, std::size_t length) {
        Parser& self = of(state);
        // Checked before appending: with a cap of 1024 and 1000 bytes held, a piece of 24 passes
        // and one of 25 is refused.
        if (self.body.size() + length > self.maxBodySize) {
            return -1;  // a chunked body beyond the cap
        }
        self.body.append(at, length);
        return 0;
    }
    static int onMessageComplete(http_parser* state) {
        Parser& self = of(state);
        self.message->method = http_method_str(static_cast<http_method>(state->method));
        self.message->url = self.url;
        self.message->status = self.status;
        self.message->body = std::move(self.body);
        self.body.clear();
        // A non-null completed tells parse that a request has just ended.
        self.completed = std::move(self.message);
        // Pausing returns from the library right after this request, so that its end is known.
        http_parser_pause(state, 1);
        return 0;
    }

    void completeHeader() {
        if (!value.empty()) {
            message->headers[field] = value;
        }
        field.clear();
        value.clear();
    }

    const std::size_t maxRequestSize;
    const std::size_t maxBodySize;
    http_parser state;
    http_parser_settings settings;
    std::shared_ptr<HttpMessage> message;
    std::shared_ptr<HttpMessage> completed;
    std::string url, status, field, value, body;
    bool lastWasValue = false;
    bool failed = false;
    /// Bytes of the request in progress; everything before them has been delivered.
    std::vector<unsigned char> retained;
    // Leading bytes of retained that the library has already taken; the next call starts behind
    // them.
    std::size_t consumed = 0;
};

HttpHandler::HttpHandler(std::size_t maxRequestSize, std::size_t maxBodySize)
    : parser_(std::make_unique<Parser>(maxRequestSize, maxBodySize)) {}

HttpHandler::~HttpHandler() = default;

void HttpHandler::parse(const std::vector<unsigned char>& chunk) {
    Parser& p = *parser_;
    if (p.failed) {
        unrecognizedSignal_(chunk);
        return;
    }
    p.retained.insert(p.retained.end(), chunk.begin(), chunk.end());
    bool endOfHttp = false;
    while (p.consumed < p.retained.size()) {
        const char* from = reinterpret_cast<const char*>(p.retained.data()) + p.consumed;
        const std::size_t count = p.retained.size() - p.consumed;
        // With two requests of 60 and 40 bytes in one chunk, the first call returns 60. Those
        // bytes are erased, consumed goes back to 0, and the loop parses the other 40.
        p.consumed += http_parser_execute(&p.state, &p.settings, from, count);
        const http_errno error = HTTP_PARSER_ERRNO(&p.state);
        // Tested before the error, because the pause that ends a request also shows up as an error
        // code.
        if (p.completed) {
            // Delivered: these bytes are never handed on again.
            p.retained.erase(p.retained.begin(), p.retained.begin() + static_cast<std::ptrdiff_t>(p.consumed));
            p.consumed = 0;
            std::shared_ptr<HttpMessage> message = std::move(p.completed);
            // Must be undone before the next execute call, which would otherwise take nothing.
            http_parser_pause(&p.state, 0);
            messageSignal_(message);
            if (p.state.upgrade) {
                endOfHttp = true;  // upgrade or CONNECT: what follows is not HTTP
                break;
            }
            continue;
        }
        // retained still starts at the first byte of the failed request, so pieces from earlier
        // chunks are handed on as well.
        if (error != HPE_OK) {
            endOfHttp = true;
        }
        break;
    }
    // Reached after finished requests were erased, so the bytes counted are those of the
    // unfinished one.
    if (!endOfHttp && p.retained.size() > p.maxRequestSize) {
        endOfHttp = true;
    }
    if (endOfHttp) {
        p.failed = true;
        std::vector<unsigned char> rest;
        // Empties the handler before the slots run. After an upgrade that ended exactly with the
        // chunk, rest is empty and nothing is emitted.
        rest.swap(p.retained);
        p.consumed = 0;
        if (!rest.empty()) {
            unrecognizedSignal_(rest);
        }
    }
}

ytl::Connection HttpHandler::connectMessage(const std::function<void(std::shared_ptr<HttpMessage>)>& slot) {
    return messageSignal_.connect(slot);
}

ytl::Connection HttpHandler::connectUnrecognized(const std::function<void(std::vector<unsigned char>)>& slot) {
    return unrecognizedSignal_.connect(slot);
}

std::size_t HttpHandler::retained() const { return parser_->retained.size(); }

}  // namespace http
}  // namespace intercoms
}  // namespace varnello
