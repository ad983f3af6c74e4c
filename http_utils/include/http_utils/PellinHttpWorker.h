#pragma once

// One connection as its handler sees it: the client address, the response slot, the send, the
// logger, the server-wide cache and authentication context.
//
// Threading: a handler uses its worker from the one thread that runs it; send_response may be
// called once, from any thread. Failure mode: a second send is ignored; a connection gone before
// the send drops the response.

#include <string>

#include <http_utils/Cache.h>
#include <http_utils/HttpMessage.h>
#include <logging_manager/Logger.h>

namespace varnello {
namespace http_utils {

class PellinAuthContext;

class PellinHttpWorker {
public:
    virtual ~PellinHttpWorker() = default;
    /// The client's address text, the key of all per-client state.
    virtual const std::string& clientIp() const = 0;
    virtual HttpResponse& response() = 0;
    /// Sends the response slot and closes the connection (one request per connection).
    virtual void send_response() = 0;
    virtual const Logger& logger() const = 0;
    virtual HttpCache& cache() = 0;
    virtual PellinAuthContext& authContext() = 0;
};

}  // namespace http_utils
}  // namespace varnello
