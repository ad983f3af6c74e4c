#pragma once

// Reads one HTTP request from a byte stream that arrives in pieces of any size, with the layer's
// bounds: headers of at most 8 KiB, a body of at most 1 KiB. Independent of any socket, so that
// the fuzz target drives the same code as the connections.
//
// Threading: one reader per connection, one thread at a time. Failure mode: bad or oversized
// input puts the reader in Failed for good; nothing throws.

#include <cstddef>
#include <memory>
#include <string>

#include <http_utils/HttpMessage.h>

namespace varnello {
namespace http_utils {

class RequestReader {
public:
    enum class State { NeedMore, Done, Failed };
    static constexpr std::size_t HEADER_LIMIT = 8 * 1024;
    static constexpr std::size_t BODY_LIMIT = 1024;

    RequestReader();
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    State feed(const char* data, std::size_t size);
    State state() const { return state_; }
    /// Whether the request line and every header field have arrived (a body may still follow).
    bool headDone() const;
    /// The request once Done.
    const HttpRequest& request() const { return request_; }

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
    std::string pending_;
    State state_ = State::NeedMore;
    HttpRequest request_;
};

}  // namespace http_utils
}  // namespace varnello
