#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <tcp_server/HttpMessage.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace intercoms {
namespace http {

/// Turns a byte stream arriving in arbitrary chunks into complete HTTP requests; bytes that are
/// not HTTP go out unchanged on the unrecognized signal, so that bare payloads share the port.
///
/// After the first parse error the handler stays failed and passes every later chunk on at once.
/// The unrecognized signal never repeats bytes of requests already delivered. A request that ends
/// the HTTP stream early (upgrade, CONNECT) is delivered, and the bytes after it go out as
/// unrecognized. Memory is bounded: the bytes of the request in progress and its body are capped;
/// a request beyond a cap is handled like any other bad input.
///
/// Threads: one feeding thread at a time; both signals fire inside `parse` on that thread.
class HttpHandler {
public:
    /// Bytes of one request that may be held before it completes (the parser library bounds the
    /// header part by itself).
    static constexpr std::size_t DEFAULT_MAX_REQUEST_SIZE = 2u * 1024u * 1024u;
    static constexpr std::size_t DEFAULT_MAX_BODY_SIZE = 1024u * 1024u;

    explicit HttpHandler(std::size_t maxRequestSize = DEFAULT_MAX_REQUEST_SIZE,
                         std::size_t maxBodySize = DEFAULT_MAX_BODY_SIZE);
    HttpHandler(const HttpHandler&) = delete;
    HttpHandler& operator=(const HttpHandler&) = delete;
    virtual ~HttpHandler();

    /// Feeds one received chunk.
    void parse(const std::vector<unsigned char>& chunk);

    ytl::Connection connectMessage(const std::function<void(std::shared_ptr<HttpMessage>)>& slot);
    ytl::Connection connectUnrecognized(const std::function<void(std::vector<unsigned char>)>& slot);

    /// Bytes held for the request in progress (for tests).
    std::size_t retained() const;

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
    ytl::Signal<std::vector<unsigned char>> unrecognizedSignal_;
    ytl::Signal<std::shared_ptr<HttpMessage>> messageSignal_;
};

}  // namespace http
}  // namespace intercoms
}  // namespace varnello
