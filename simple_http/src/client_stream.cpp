/*
 * Carries one request over a plain TCP socket or a TLS stream and supplies the transport steps
 * that client_private declares. connectSocket makes the stream and connects; onConnect then goes
 * straight to onConnected for plain TCP, or through startHandshake first for TLS. The asynchronous
 * operations capture self(), so the object outlives them, and all TLS streams share the context
 * from ssl_context_g. closeSocket ends a connection in order where it can and finishes in
 * dropSocket, which closes the TCP socket itself.
 */
#include "client_stream.h"

#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/ssl.h>

namespace simple_http {

namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

// Does the whole set-up in its constructor, so the context is either fully configured or, after an
// exception, not there at all.
class SslContextManager {
public:
    SslContextManager() : context_(ssl::context::tlsv12_client) {
        context_.set_options(ssl::context::default_workarounds | ssl::context::no_compression | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3);
        // Without trust anchors no server certificate could be verified and every handshake would
        // fail.
        context_.set_default_verify_paths();
        context_.set_verify_mode(ssl::verify_peer);
    }
    ssl::context& context() { return context_; }

private:
    ssl::context context_;
};

bool isAddress(std::string_view host) {
    boost::system::error_code error;
    boost::asio::ip::make_address(std::string(host), error);
    return !error;
}

}  // namespace

ssl::context& ssl_context_g() {
    // A local static is initialised once even with concurrent callers; if its constructor throws
    // it counts as not initialised, which is what makes the next call try again.
    static SslContextManager manager;
    return manager.context();
}

std::shared_ptr<client_private> client_private::privateForRequest(const url& target,
                                                                  const std::shared_ptr<basic_client>& client) {
    // url stores the scheme in lower case and gives "http" for a text with a host but no scheme,
    // so exact comparison is enough and "example.org/x" goes over plain TCP.
    if (target.scheme() == "http") {
        return std::make_shared<client_private_http>(client->ioContext_, client);
    }
    if (target.scheme() == "https") {
        ssl_context_g();  // throws here, before anything starts, when it cannot be built
        return std::make_shared<client_private_ssl>(client->ioContext_, client);
    }
    client->failure(fail_reason::unsupported_scheme, "Error unsupported scheme.");
    return {};
}

template <class Stream>
void client_stream<Stream>::connectSocket() {
    if constexpr (tls) {
        // emplace destroys the earlier stream first; a TLS stream keeps the state of its old
        // session and cannot serve a second connection.
        stream_.emplace(ioContext_, ssl_context_g());
    } else {
        stream_.emplace(ioContext_);
    }
    // Until the new handshake succeeds, closeSocket must not try a TLS shutdown on this stream.
    handshaken_ = false;
    // Tries the resolved endpoints in turn and reports an error only when none of them accepts.
    boost::asio::async_connect(
        stream_->lowest_layer(), endpoints_,
        [self = self()](const boost::system::error_code& error, const tcp::endpoint&) { self->onConnect(error); });
}

template <class Stream>
void client_stream<Stream>::onConnect(const boost::system::error_code& error) {
    if (!proceed(error, fail_reason::connect_failed, "Error connecting: ")) {
        return;
    }
    if constexpr (tls) {
        startHandshake();
    } else {
        onConnected();
    }
}

template <class Stream>
void client_stream<Stream>::startHandshake() {
    if constexpr (tls) {
        // A copy, because OpenSSL needs a NUL-terminated name.
        const std::string host(url_.host());
        // The name as SNI (RFC 6066 allows no address there); the certificate must be issued for
        // the name, or for the address when the URL gives one.
        if (!isAddress(host)) {
            SSL_set_tlsext_host_name(stream_->native_handle(), host.c_str());
        }
        stream_->set_verify_mode(ssl::verify_peer);
        // Must be set before the handshake starts: chain verification alone would accept a valid
        // certificate issued for some other host.
        stream_->set_verify_callback(ssl::host_name_verification(host));
        resetTimeout(client_state::handshake);
        stream_->async_handshake(ssl::stream_base::client, [self = self()](const boost::system::error_code& error) {
            if (!self->proceed(error, fail_reason::handshake_failed, "Error during handshake: ")) {
                return;
            }
            self->handshaken_ = true;
            self->onConnected();
        });
    }
}

template <class Stream>
void client_stream<Stream>::writeRequest() {
    http::async_write(*stream_, request_,
                      [self = self()](const boost::system::error_code& error, std::size_t) { self->onWrite(error); });
}

template <class Stream>
void client_stream<Stream>::readHeader() {
    // buffer_ may end up holding body bytes that arrived with the header; readBody must go on with
    // the same buffer_ and parser_ or they are lost.
    http::async_read_header(
        *stream_, buffer_, *parser_,
        [self = self()](const boost::system::error_code& error, std::size_t) { self->onReadHeader(error); });
}

template <class Stream>
void client_stream<Stream>::readBody() {
    http::async_read(*stream_, buffer_, *parser_,
                     [self = self()](const boost::system::error_code& error, std::size_t) { self->onRead(error); });
}

template <class Stream>
void client_stream<Stream>::closeSocket() {
    if (!stream_) {
        return;
    }
    boost::system::error_code ignored;
    if constexpr (tls) {
        if (handshaken_) {
            // The peer's close_notify is waited for at most the time-out; then the socket closes.
            deadline_.expires_after(std::chrono::milliseconds(timeoutMs()));
            // A cancelled wait arrives with an error and does nothing. On expiry the closed socket
            // makes async_shutdown complete too, so dropSocket can run twice; it ignores the error
            // of the second close.
            deadline_.async_wait([self = self()](const boost::system::error_code& error) {
                if (!error) {
                    self->dropSocket();
                }
            });
            stream_->async_shutdown([self = self()](const boost::system::error_code&) {
                self->deadline_.cancel();
                self->dropSocket();
            });
            return;
        }
    } else {
        stream_->shutdown(tcp::socket::shutdown_both, ignored);
    }
    dropSocket();
}

template <class Stream>
void client_stream<Stream>::dropSocket() {
    if (stream_) {
        boost::system::error_code ignored;
        // lowest_layer is the TCP socket for both kinds of stream, so this closes without any TLS
        // exchange.
        stream_->lowest_layer().close(ignored);
    }
}

// The member bodies are visible only here, so each Stream in use needs its instantiation; these
// two match client_private_http and client_private_ssl.
template class client_stream<tcp::socket>;
template class client_stream<ssl::stream<tcp::socket>>;

}  // namespace simple_http
