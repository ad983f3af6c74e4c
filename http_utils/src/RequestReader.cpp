#include "RequestReader.h"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace varnello {
namespace http_utils {

namespace http = boost::beast::http;

struct RequestReader::Parser {
    http::request_parser<http::string_body> parser;
};

RequestReader::RequestReader() : parser_(std::make_unique<Parser>()) {
    parser_->parser.header_limit(HEADER_LIMIT);
    parser_->parser.body_limit(BODY_LIMIT);
    parser_->parser.eager(true);
}

RequestReader::~RequestReader() = default;

RequestReader::State RequestReader::feed(const char* data, std::size_t size) {
    if (state_ != State::NeedMore) {
        return state_;
    }
    pending_.append(data, size);
    // The parser takes the header only once it is whole: fed in pieces, it resumes its scan where it
    // stopped and no longer sees a bare CR it would refuse in one piece, so the outcome would
    // depend on how the bytes arrived.
    if (!parser_->parser.is_header_done() && pending_.find("\r\n\r\n") == std::string::npos) {
        if (pending_.size() > HEADER_LIMIT) {
            return state_ = State::Failed;
        }
        return state_;
    }
    while (!pending_.empty() && !parser_->parser.is_done()) {
        boost::beast::error_code error;
        const std::size_t used = parser_->parser.put(boost::asio::buffer(pending_), error);
        pending_.erase(0, used);
        if (error == http::error::need_more) {
            break;
        }
        if (error) {
            return state_ = State::Failed;
        }
        if (used == 0) {
            break;
        }
    }
    // The parser keeps its limits only on what it has taken; what waits here is bounded too.
    if (pending_.size() > HEADER_LIMIT + BODY_LIMIT) {
        return state_ = State::Failed;
    }
    if (!parser_->parser.is_done()) {
        return state_;
    }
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
