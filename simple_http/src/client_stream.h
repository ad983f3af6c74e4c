#pragma once

// The transports of a request: a plain TCP socket, or a TLS stream over one. A reconnect makes a
// fresh socket and, for TLS, a fresh stream.
//
// Threading: on the client's io_context only. Failure mode: every error goes to the completion
// of its stage (client_private), which reports it once.

#include <optional>
#include <type_traits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "client_private.h"

namespace simple_http {

/// The process-wide TLS client context: TLS 1.2, peer verification against OpenSSL's default
/// trust store (Debian's bundle, or SSL_CERT_FILE). Built on first use; throws the TLS library's
/// error when it cannot be built (the next call tries again).
boost::asio::ssl::context& ssl_context_g();

template <class Stream>
class client_stream final : public client_private {
public:
    client_stream(boost::asio::io_context& ioContext, std::shared_ptr<basic_client> client)
        : client_private(ioContext, std::move(client)) {}

private:
    static constexpr bool tls = !std::is_same_v<Stream, boost::asio::ip::tcp::socket>;

    std::shared_ptr<client_stream> self() { return std::static_pointer_cast<client_stream>(shared_from_this()); }

    void connectSocket() override;
    void writeRequest() override;
    void readHeader() override;
    void readBody() override;
    void closeSocket() override;
    void dropSocket() override;
    void onConnect(const boost::system::error_code& error);
    void startHandshake();

    std::optional<Stream> stream_;
    bool handshaken_ = false;
};

using client_private_http = client_stream<boost::asio::ip::tcp::socket>;
using client_private_ssl = client_stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

}  // namespace simple_http
