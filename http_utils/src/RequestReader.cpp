#include "RequestReader.h"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace varnello {
namespace http_utils {

namespace http = boost::beast::http;

struct RequestReader::Parser {
    http::request_parser<http::string_body> parser;
};

namespace {

template <typename Parser>
void limit(Parser& parser) {
    parser.parser.header_limit(RequestReader::HEADER_LIMIT);
    parser.parser.body_limit(RequestReader::BODY_LIMIT);
    parser.parser.eager(true);
}

}  // namespace

RequestReader::RequestReader() : parser_(std::make_unique<Parser>()) { limit(*parser_); }

RequestReader::~RequestReader() = default;

bool RequestReader::headDone() const { return state_ == State::Done || parser_->parser.is_header_done(); }

RequestReader::State RequestReader::feed(const char* data, std::size_t size) {
    if (state_ != State::NeedMore) {
        return state_;
    }
    pending_.append(data, size);
    // Until the header is whole, each piece is parsed again from the start by a fresh parser: a
    // parser that resumes after "need more" skips what it scanned before and misses faults (a bare
    // CR, a short version) that it refuses in one piece, so the outcome would depend on how the
    // bytes arrived. The header is at most 8 KiB, so the scans stay bounded.
    if (!parser_->parser.is_header_done()) {
        parser_ = std::make_unique<Parser>();
        limit(*parser_);
    }
    while (!pending_.empty() && !parser_->parser.is_done()) {
        boost::beast::error_code error;
        const bool inHeader = !parser_->parser.is_header_done();
        const std::size_t used = parser_->parser.put(boost::asio::buffer(pending_), error);
        if (error && error != http::error::need_more) {
            return state_ = State::Failed;
        }
        if (inHeader && !parser_->parser.is_header_done()) {
            break;  // kept whole for the next fresh parser
        }
        pending_.erase(0, used);
        if (error == http::error::need_more || used == 0) {
            break;
        }
    }
    if (!parser_->parser.is_done()) {
        // The parser keeps its limits only on what it has taken; what waits here is bounded too.
        if (pending_.size() > HEADER_LIMIT + BODY_LIMIT) {
            return state_ = State::Failed;
        }
        return state_;
    }
    // Bytes after the request are never read: one request per connection.
    pending_.clear();
    const auto& message = parser_->parser.get();
    request_.method = std::string(message.method_string());
    request_.target = std::string(message.target());
    request_.version = message.version();
    for (const auto& field : message) {
        request_.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request_.body = message.body();
    return state_ = State::Done;
}

}  // namespace http_utils
}  // namespace varnello
