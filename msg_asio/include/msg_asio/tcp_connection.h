#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <logging_manager/LoggedComponent.h>
#include <msg_asio/ReceiveHandlerBase.h>
#include <ytl/Connection.h>

namespace varnello {
namespace intercoms {

/// One accepted client of a message server: owns the client's socket and its receive handler, and
/// writes what the server publishes one message after another without blocking the publisher.
///
/// Threads: `publishData` runs on the server's publisher thread and posts the start of a write to
/// the I/O thread; writes, their completions and `close` run on the server's I/O thread (or on a
/// thread that drains the stopped context), so the socket is touched only there. Both hold
/// `connectionMutex` throughout, so the write state changes one step at a time. A pending write
/// keeps the connection alive; `close` ends it, so the owner closes before it lets go. The
/// destructor also closes: the last owner drops the connection on the I/O thread.
/// Memory: at most 100 messages wait for a slow client; beyond that the oldest waiting is dropped.
class tcp_connection : public boost::enable_shared_from_this<tcp_connection>, public LoggedComponent {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using pointer = boost::shared_ptr<tcp_connection>;

    enum WriteState { Closed = 0, Idle = 1, Writing = 2, Reopen = 3 };

    /// Messages held per client, the one being written included.
    static constexpr std::size_t MAX_PENDING_WRITES = 100;

    static pointer create(std::shared_ptr<Socket> socket, std::unique_ptr<messaging::ReceiveHandlerBase> handler);

    tcp_connection(const tcp_connection&) = delete;
    tcp_connection& operator=(const tcp_connection&) = delete;
    /// Stops the handler and shuts the socket down; never throws.
    ~tcp_connection() override;

    ytl::Connection connect(const std::function<void(std::string, std::vector<unsigned char>)>& slot);
    /// The client's address text ("::ffff:" form for IPv4 when the process uses IPv6); empty without
    /// a socket. Throws a system error ("remote_endpoint") when the address cannot be read.
    std::string ip() const;
    /// Queues a copy of the message or starts writing it; false once the client is unusable.
    bool publishData(const std::vector<unsigned char>& message);
    std::shared_ptr<Socket> socket() { return peerSocket; }
    void startReceiving();
    /// Stops the handler, shuts the socket down and closes it, so that pending operations end;
    /// later publishes return false. On the I/O thread; never throws.
    void close();

    /// The current write state (for tests and diagnostics).
    int getWriteState() const;
    /// Messages held, the one being written included (for tests and diagnostics).
    std::size_t pendingCount() const;

private:
    tcp_connection(std::shared_ptr<Socket> socket, std::unique_ptr<messaging::ReceiveHandlerBase> handler);

    /// Starts writing the front of pendingWrites (I/O thread); the caller holds connectionMutex.
    void startWrite();
    /// The text of the closing line: address and local port; empty once closed.
    std::string describe();
    /// The write completion.
    void modifySocketStatus(const boost::system::error_code& error);

    int writeState = Idle;
    mutable std::mutex connectionMutex;
    std::shared_ptr<Socket> peerSocket;
    std::unique_ptr<messaging::ReceiveHandlerBase> receiveHandler;
    std::deque<std::vector<unsigned char>> pendingWrites;
};

}  // namespace intercoms
}  // namespace varnello
