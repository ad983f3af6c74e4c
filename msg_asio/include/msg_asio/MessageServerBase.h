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
#include <boost/system/error_code.hpp>

#include <logging_manager/LoggedComponent.h>
#include <msg_asio/IMessageServer.h>
#include <msg_asio/ReceiveHandlerBase.h>
#include <msg_asio/tcp_connection.h>
#include <sync/BlockingQueue.h>

namespace varnello {
namespace intercoms {

/// A TCP message server: listens on one port, accepts any number of clients, sends every published
/// message to all of them and, with `receiveData`, reads what they send.
///
/// Threads: `run` makes its caller the I/O thread (accepts, write and read completions); a
/// publisher thread hands queued buffers to the connections; each reading client has the two
/// threads of its receive handler. `writeData`, `stop`, `numConnections` and `waitForClients` may
/// be called from any thread. Lock order on the publish path: `connectionsMutex`, a connection's
/// lock, its handler's socket lock. A stopped server cannot be run again.
class MessageServerBase : public IMessageServer, public LoggedComponent {
public:
    using Socket = boost::asio::ip::tcp::socket;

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

protected:
    virtual void handleAccept(tcp_connection::pointer connection, const boost::system::error_code& error);
    virtual void publishData();
    /// Prepares the next connection and arms one asynchronous accept; opens, binds and listens first.
    void startAccept();
    /// Queues a framed buffer when a client is connected.
    bool queueBuffer(std::shared_ptr<std::vector<unsigned char>> buffer);

    int port;
    tcp_connection::pointer pendingConnection;
    std::mutex connectionsMutex;
    std::list<tcp_connection::pointer> connections;
    /// Mirrors connections.size() for readers without the lock.
    std::atomic<std::size_t> connectionCount{0};
    std::list<ytl::Connection> handlerConnections;
    boost::asio::io_context ioContext;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::endpoint endpoint;
    std::mutex runMutex;
    bool receiveData;
    bool hasTopic;
    sync::BlockingQueue<std::queue<std::shared_ptr<std::vector<unsigned char>>>> publishQueue;
    std::unique_ptr<std::thread> publishThread;
    ytl::Signal<std::string, std::vector<unsigned char>> dataSignal;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard;
    std::condition_variable clientsCondition;

private:
    virtual std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                         bool hasTopic) = 0;

    std::atomic<int> boundPort_{0};
};

}  // namespace intercoms
}  // namespace varnello
