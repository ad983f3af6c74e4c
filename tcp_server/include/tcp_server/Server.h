#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <tcp_server/Connection.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace intercoms {

/// A small asynchronous TCP server that knows nothing of the protocol spoken over it.
///
/// Threads: none of its own; accepts, reads, writes and all signals run on the thread calling
/// `run`, which alone touches the acceptor and the sockets; `stop` is posted to it. New-connection slots see each connection before its first read, so they can subscribe
/// to its data and closed signals without missing bytes.
class Server {
public:
    /// Opens, configures, binds and listens (IPv6 dual stack when the process uses IPv6); throws a
    /// system error naming the failed step ("open", "set_option", "bind", "listen").
    explicit Server(unsigned short port);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    ytl::Connection connect(const std::function<void(std::shared_ptr<Connection>)>& slot);
    /// Runs until stopped and no connection is left; throws a system error of the I/O loop.
    void run();
    /// Has the I/O thread close the acceptor (posted: callable from any thread, also before `run`);
    /// open connections go on. A failure to close leaves `run` as a system error naming "close".
    void stop();

    /// The port listened on (the chosen one when constructed with 0).
    unsigned short port() const;

private:
    void accept();

    ytl::Signal<std::shared_ptr<Connection>> newConnectionSignal_;
    boost::asio::io_context ioContext_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::socket nextSocket_;
    ConnectionManager manager_;
    unsigned short port_ = 0;
};

}  // namespace intercoms
}  // namespace varnello
