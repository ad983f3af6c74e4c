#pragma once

// The device login of a secure sensor connection: TCP connect, TLS handshake (verifying a pinned
// certificate when one is given), then our login request and the sensor's reply (WireFormat.h).
// Included by the clients' sources only: it brings Asio and OpenSSL in.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace varnello {
namespace client {

class AuthenticateDevice {
public:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
    /// success, and why not (never a secret).
    using Report = std::function<void(bool, const std::string&)>;

    /// pin: SHA-256 of the sensor's certificate (DER) as hex, or empty. With a pin the handshake
    /// accepts exactly that certificate; without one the stream's own verification applies.
    AuthenticateDevice(std::shared_ptr<Stream> stream, boost::asio::ip::tcp::endpoint endpoint, std::string user,
                       std::string password, std::string pin = {});
    /// Pending steps end without a report; the password copy is wiped.
    ~AuthenticateDevice();
    AuthenticateDevice(const AuthenticateDevice&) = delete;
    AuthenticateDevice& operator=(const AuthenticateDevice&) = delete;

    void connectReport(Report report);
    /// Starts connecting to the endpoints in order; reports once, on the stream's I/O thread.
    void asyncConnect(const boost::asio::ip::tcp::resolver::results_type& endpoints);
    /// True once the TCP connection stands: a failure before it is no refused authentication (the
    /// sensor was not reached) and the caller may try again.
    bool connected() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace client
}  // namespace varnello
