/*
 * Listens on a TCP port and turns accepted sockets into connections. The constructor sets up the
 * acceptor and starts the first accept; run then drives the I/O loop. A completed accept announces
 * the connection, hands it to the manager, which starts its reads, and waits for the next peer.
 */
#include <tcp_server/Server.h>

#include <utility>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include <core/ConvertIP.h>

namespace varnello {
namespace intercoms {

Server::Server(unsigned short port) : acceptor_(ioContext_), nextSocket_(ioContext_) {
    const bool v6 = ip_format::ConvertIP::getV6Protocol();
    const boost::asio::ip::tcp::endpoint endpoint(v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    // Has to be set before bind to take effect.
    if (v6) {
        acceptor_.set_option(boost::asio::ip::v6_only(false));  // IPv4 peers arrive as "::ffff:" addresses
    }
    acceptor_.bind(endpoint);
    acceptor_.listen(boost::asio::socket_base::max_listen_connections);
    // Read once and stored, so port() need not touch the acceptor, which belongs to the I/O
    // thread.
    port_ = acceptor_.local_endpoint().port();
    // Gives run pending work; without it the loop would return at once.
    accept();
}

Server::~Server() = default;

ytl::Connection Server::connect(const std::function<void(std::shared_ptr<Connection>)>& slot) {
    return newConnectionSignal_.connect(slot);
}

void Server::run() { ioContext_.run(); }

void Server::stop() {
    // The acceptor is the I/O thread's: close it there, between two accept completions.
    boost::asio::post(ioContext_, [this] {
        boost::system::error_code error;
        acceptor_.close(error);
        if (error) {
            throw boost::system::system_error(error, "close");
        }
    });
}

unsigned short Server::port() const { return port_; }

void Server::accept() {
    acceptor_.async_accept(nextSocket_, [this](const boost::system::error_code& error) {
        // Closing the acceptor completes the pending accept; starting no new one lets run return
        // once the connections are done.
        if (!acceptor_.is_open()) {
            return;
        }
        if (!error) {
            // After the move nextSocket_ is as if newly constructed, ready for the next accept.
            auto connection = std::make_shared<Connection>(std::move(nextSocket_), manager_);
            newConnectionSignal_(connection);
            manager_.start(connection);
        }
        accept();
    });
}

}  // namespace intercoms
}  // namespace varnello
