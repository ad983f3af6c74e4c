#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

#include <msg_asio/IMessageClient.h>
#include <msg_asio/ReceiveHandlerBase.h>
#include <sync/BlockingQueue.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace intercoms {

namespace detail {
struct ClientWriteQueue;
}  // namespace detail

/// The client side of the message library; reports its progress on standard output and error.
///
/// Threads: `run` makes its caller the I/O thread (connects, reads and writes on the socket,
/// reconnect waits); a publisher thread takes the queued buffers and hands each to the I/O thread,
/// which writes them one after the other in their order (a write that fails is reported and its
/// buffer lost; a null buffer is skipped); while connected the receive handler adds its reader
/// and signal threads. A lost connection is reconnected at once on the I/O
/// thread, a failed attempt after the retry delay. A stopped client does not connect again.
class MessageClientBase : public IMessageClient {
public:
    using Socket = boost::asio::ip::tcp::socket;

    /// Resolves the server (throws a system error "resolve" when it cannot); does not connect.
    MessageClientBase(const std::string& host, int port, std::string clientName, bool hasTopic);
    virtual ~MessageClientBase();

    bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) override;
    using IMessageClient::writeData;
    ytl::Connection connectConnectionStateChanged(const std::function<void(bool)>& slot) override;
    ytl::Connection connect(const DataCallback& slot) override;
    std::chrono::milliseconds getRetryConnectionDelay() override;
    void setRetryConnectionDelay(std::chrono::milliseconds delay) override;
    void stop() override;
    void run() override;
    bool waitForConnect(std::chrono::milliseconds timeout) override;
    bool waitForDisconnect(std::chrono::milliseconds timeout) override;

protected:
    /// Queues a framed buffer while connected.
    bool queueFramed(std::shared_ptr<std::vector<unsigned char>> buffer);
    bool isConnected();

    void connectToServer();
    void handleConnect(const boost::system::error_code& error);
    void connectionStateChanged(bool state);
    void publishData();

    const bool hasTopic;
    bool stopped = false;
    std::mutex stopMutex;
    bool connected = false;
    std::mutex connectedMutex;
    std::condition_variable connectedCondition;
    std::unique_ptr<messaging::ReceiveHandlerBase> receiveHandler;
    boost::asio::io_context ioContext;
    std::shared_ptr<Socket> peerSocket;
    boost::asio::ip::tcp::resolver::results_type resolvedEndpoints;
    std::mutex runMutex;
    ytl::Signal<std::string, std::vector<unsigned char>> dataSignal;
    ytl::Signal<bool> connectionStateSignal;
    const std::string host;
    const int port;
    const std::string clientName;
    sync::BlockingQueue<std::queue<std::shared_ptr<std::vector<unsigned char>>>> publishQueue;
    std::unique_ptr<std::thread> publishThread;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard;
    /// Read by the I/O thread during a reconnect wait, written by any thread.
    std::atomic<long long> retryConnectionDelay{1000};
    // The receive handler's slots; after the signals and the state they reach.
    ytl::ScopedConnections handlerConnections;

private:
    /// The buffers handed to the I/O thread, touched only there; every pending write holds it
    /// and the socket, so a write left pending at destruction only releases them.
    std::shared_ptr<detail::ClientWriteQueue> writeQueue;

    virtual std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                         bool hasTopic) = 0;
};

/// The length-prefixed client ("ASIO").
class MessageClientAsio : public MessageClientBase {
public:
    MessageClientAsio(const std::string& host, int port, std::string clientName, bool hasTopic);
    ~MessageClientAsio() override;

    bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) override;
    bool writeData(const std::string& topic, const void* data, std::size_t size) override;
    bool writeData(const std::string& topic, const std::string& data) override;
    std::string implementation() override { return "ASIO"; }

private:
    std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                 bool hasTopic) override;
};

/// The delimited client ("Delimited").
class MessageClientDelimited : public MessageClientBase {
public:
    MessageClientDelimited(const std::string& host, int port, std::string clientName, bool hasTopic, char delimiter);
    ~MessageClientDelimited() override;

    bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) override;
    bool writeData(const std::string& topic, const void* data, std::size_t size) override;
    bool writeData(const std::string& topic, const std::string& data) override;
    std::string implementation() override { return "Delimited"; }

private:
    std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                 bool hasTopic) override;

    const char delimiter;
};

}  // namespace intercoms
}  // namespace varnello
