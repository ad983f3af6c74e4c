#pragma once

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace intercoms {

class ConnectionManager;

/// One accepted peer of a Server: delivers the bytes it sends as they arrive (at most 32 per
/// emission), writes replies, and reports once when it closes.
///
/// Threads: every handler and signal runs on the thread calling Server::run. Each pending
/// operation holds a shared pointer to the connection, so it lives as long as an operation is
/// pending or someone keeps it. There is no write queue: start a write only after the previous
/// one completed.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Socket = boost::asio::ip::tcp::socket;

    static constexpr std::size_t READ_SIZE = 32;

    Connection(Socket socket, ConnectionManager& manager);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Starts the read loop.
    void start();
    /// Closes the socket and emits the closed signal; nothing when already closed.
    void stop();
    /// Sends all bytes (kept until sent); with closeAfterWrite shuts the socket down afterwards.
    void write(const std::vector<unsigned char>& bytes, bool closeAfterWrite);

    /// The executor of the server's I/O loop, for timers of the connection's users.
    Socket::executor_type executor() { return socket_.get_executor(); }
    ytl::Connection connectData(const std::function<void(std::vector<unsigned char>)>& slot);
    ytl::Connection connectClosed(const std::function<void()>& slot);

private:
    void read();

    ytl::Signal<std::vector<unsigned char>> dataSignal_;
    ytl::Signal<> closedSignal_;
    Socket socket_;
    ConnectionManager& manager_;
    std::array<unsigned char, READ_SIZE> buffer_{};
};

/// Keeps the open connections alive between their operations. No lock: used only on the thread
/// that runs the server.
class ConnectionManager {
public:
    ConnectionManager() = default;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void start(std::shared_ptr<Connection> connection);
    void stop(std::shared_ptr<Connection> connection);
    void stop_all();

    std::size_t size() const { return connections_.size(); }

private:
    std::set<std::shared_ptr<Connection>> connections_;
};

}  // namespace intercoms
}  // namespace varnello
