#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <logging_manager/LoggedComponent.h>
#include <msg_asio/IMessageServer.h>
#include <msg_asio/ReceiveHandlerBase.h>
#include <msg_asio/tcp_connection.h>
#include <sync/BlockingQueue.h>
#include <ytl/ScopedConnection.h>

namespace varnello {
namespace intercoms {

/// A TCP message server: listens on one port, accepts any number of clients, sends every published
/// message to all of them and, with `receiveData`, reads what they send.
///
/// Threads: `run` makes its caller the I/O thread (accepts, write and read completions); a
/// publisher thread hands queued buffers to the connections; each reading client has the two
/// threads of its receive handler. `writeData`, `stop`, `numConnections` and `waitForClients` may
/// be called from any thread. The acceptor and every client socket are touched only on the I/O
/// thread: `stop` posts the closing of the acceptor and of every client there and waits until
/// `run` has run out of work, so every pending operation has completed and released its
/// connection before `stop` returns; when no `run` is serving, `stop` drains the context on its
/// own thread. `newConnectionsSignal` is emitted after the connection list's lock is released, so
/// its slots may call `numConnections` and `waitForClients`. Lock order on the publish path:
/// `connectionsMutex`, then a connection's lock. A stopped server cannot be run again; a `run`
/// that failed may be called again and keeps the one publisher thread.
///
/// A port that another program holds is no failure of `run`: it is logged once as an error that
/// names the server and the port, and the bind is tried again every BIND_RETRY on the I/O thread
/// until it succeeds (logged) or the server stops; meanwhile the server has no clients.
class MessageServerBase : public IMessageServer, public LoggedComponent {
public:
    using Socket = boost::asio::ip::tcp::socket;

    /// How often a taken port is tried again.
    static constexpr std::chrono::milliseconds BIND_RETRY{2000};

    MessageServerBase(int port, bool receiveData, bool hasTopic);
    /// Stops the server.
    ~MessageServerBase() override;

    bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) override;
    using IMessageServer::writeData;
    ytl::Connection connect(const DataCallback& slot) override;
    std::string implementation() override;
    /// Serves until `stop`; an error (the port cannot be bound, an accept fails) is logged and ends it.
    void run() override;
    /// Never throws; calling it twice is harmless.
    void stop() override;
    int numConnections() override;
    bool waitForClients(std::size_t count, std::chrono::milliseconds timeout) override;

    /// The port actually listened on (useful with port 0); 0 before listening.
    int listeningPort() const { return boundPort_.load(); }
    /// What the log lines about the port call this server (the owner's name); set before `run`.
    void setName(std::string name) { name_ = std::move(name); }

protected:
    virtual void handleAccept(tcp_connection::pointer connection, const boost::system::error_code& error);
    virtual void publishData();
    /// Prepares the next connection and arms one asynchronous accept; opens, binds and listens first
    /// (a taken port: see the class comment).
    void startAccept();
    /// Queues a framed buffer when a client is connected.
    bool queueBuffer(std::shared_ptr<std::vector<unsigned char>> buffer);

    /// Closes the acceptor and every client, on the I/O thread: their pending operations end.
    void closeAll();

    int port;
    tcp_connection::pointer pendingConnection;
    std::mutex connectionsMutex;
    std::list<tcp_connection::pointer> connections;
    /// Mirrors connections.size() for readers without the lock.
    std::atomic<std::size_t> connectionCount{0};
    boost::asio::io_context ioContext;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::endpoint endpoint;
    std::mutex runMutex;
    bool receiveData;
    bool hasTopic;
    sync::BlockingQueue<std::queue<std::shared_ptr<std::vector<unsigned char>>>> publishQueue;
    std::unique_ptr<std::thread> publishThread;
    ytl::Signal<std::string, std::vector<unsigned char>> dataSignal;
    /// The forwarding slots of the clients' handlers; after dataSignal, which they emit.
    ytl::ScopedConnections handlerConnections;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard;
    std::condition_variable clientsCondition;

private:
    virtual std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                         bool hasTopic) = 0;

    // Opens, binds and listens; false, with the acceptor closed, when the port is taken.
    bool listen();
    void retryBindLater();

    std::atomic<int> boundPort_{0};
    std::atomic<bool> stopRequested_{false};
    std::string name_ = "Message server";
    // On the I/O thread only: the next bind attempt while the port is taken.
    boost::asio::steady_timer bindRetryTimer_{ioContext};
    bool bindFailing_ = false;  // I/O thread only
};

}  // namespace intercoms
}  // namespace varnello
