#pragma once

// The HTTP/1.1 server of the security API, on Boost.Beast (kept in the sources). Plain HTTP, one
// request per connection, bounded reading: headers of 8 KiB, a body of 1 KiB, a deadline for the
// request head and a longer one for the whole exchange, and caps on open connections in all and
// per client address (further connections are closed unread), so that one host that floods or
// trickles holds only its share and every other address is still served. Requests go to the
// handler registered for the target's version word; a request that none takes, or that is taken
// without an answer, gets 401. The cache is swept once a second on the handler threads.
//
// Threading: addHandler before start; start once; the destructor stops and joins every thread.
// Sockets and timers live on the server's io_context (the I/O threads); handlers run on a pool of
// their own, so that a slow handler (a vault save) never stalls the reading of other connections.
// Failure mode: start returns false (logged) when the address cannot be bound; errors of single
// connections are logged at debug level and close only that connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <http_utils/Cache.h>
#include <http_utils/PellinAuthContext.h>
#include <http_utils/PellinHttpHandler.h>
#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace http_utils {

struct HttpServerOptions {
    /// Open connections of all addresses together.
    std::size_t maxConnections = 64;
    /// Open connections of one client address.
    std::size_t maxConnectionsPerAddress = 8;
    /// From the accept to the end of the request head (the request line and header fields).
    std::chrono::milliseconds headTimeout{5000};
    /// From the accept to the answer written.
    std::chrono::milliseconds readTimeout{10000};
    std::chrono::milliseconds sweepInterval{1000};
    /// The cache's clock (tests inject one).
    CacheClock clock = [] { return std::chrono::system_clock::now(); };
};

class PellinHttpServer : public LoggedComponent {
public:
    /// ioThreads run the sockets and timers, handlerThreads the handlers (each at least 1). Port 0
    /// lets the system choose (see port after start).
    PellinHttpServer(const std::string& address, std::uint16_t port, unsigned ioThreads, unsigned handlerThreads,
                     HttpServerOptions options = {});
    ~PellinHttpServer() override;
    PellinHttpServer(const PellinHttpServer&) = delete;
    PellinHttpServer& operator=(const PellinHttpServer&) = delete;

    void addHandler(const std::string& versionWord, std::shared_ptr<PellinHttpHandler> handler);
    PellinAuthContext& authenticationContext();
    HttpCache& cache();
    bool start();
    /// The bound port once started.
    std::uint16_t port() const;
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace http_utils
}  // namespace varnello
