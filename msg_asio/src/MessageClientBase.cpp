/*
 * Keeps one client connected to a server, reconnecting after each loss, and passes messages both
 * ways. The thread that calls run becomes the I/O thread and does the connecting and socket
 * writes. Outgoing buffers go from publishQueue through the publish thread to the I/O thread,
 * which writes them one by one. Incoming messages and the loss of the connection come from the
 * receive handler's threads and are forwarded to this client's signals. A client runs once: after
 * stop, run returns immediately.
 */
#include <msg_asio/MessageClientBase.h>

#include <deque>
#include <iostream>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace varnello {
namespace intercoms {

namespace detail {

/// The client's buffers on their way to the socket; the front one is being written.
struct ClientWriteQueue {
    explicit ClientWriteQueue(std::string name) : clientName(std::move(name)) {}

    const std::string clientName;
    // Touched only on the I/O thread, hence no lock. The queue is shared with the posted work and
    // completions, which therefore need no pointer to the client.
    std::deque<std::shared_ptr<std::vector<unsigned char>>> pending;
};

}  // namespace detail

namespace {

using ClientWrites = std::shared_ptr<detail::ClientWriteQueue>;
using ClientSocket = std::shared_ptr<MessageClientBase::Socket>;

// I/O thread: writes the front buffer, then the next one, until the queue is empty.
void writeFrontOfClientQueue(const ClientWrites& queue, const ClientSocket& socket) {
    // The front buffer stays in the queue until the completion, because async_write needs its
    // memory for the whole write.
    boost::asio::async_write(*socket, boost::asio::buffer(*queue->pending.front()),
                             [queue, socket](const boost::system::error_code& error, std::size_t) {
                                 if (error) {
                                     std::cerr << "Client " << queue->clientName << " Failed to write data"
                                               << std::endl;
                                 }
                                 // A buffer whose write failed is dropped too, not sent again, and
                                 // the next one is tried.
                                 queue->pending.pop_front();
                                 if (!queue->pending.empty()) {
                                     writeFrontOfClientQueue(queue, socket);
                                 }
                             });
}

// I/O thread: queues a buffer, starting the writes when none is under way.
void queueClientWrite(const ClientWrites& queue, const ClientSocket& socket,
                      std::shared_ptr<std::vector<unsigned char>> buffer) {
    queue->pending.push_back(std::move(buffer));
    // A size of 1 means the queue was empty and no write is under way. A second buffer makes it 2
    // and waits for the completion to reach it, so two writes never interleave on the stream.
    if (queue->pending.size() == 1) {
        writeFrontOfClientQueue(queue, socket);
    }
}

}  // namespace

MessageClientBase::MessageClientBase(const std::string& host, int port, std::string clientName, bool hasTopic)
    : hasTopic(hasTopic), peerSocket(std::make_shared<Socket>(ioContext)), host(host), port(port),
      clientName(std::move(clientName)), publishQueue(0), workGuard(boost::asio::make_work_guard(ioContext)),
      writeQueue(std::make_shared<detail::ClientWriteQueue>(this->clientName)) {
    boost::asio::ip::tcp::resolver resolver(ioContext);
    // Resolved once, blocking, and reused for every reconnect; a name that cannot be resolved
    // makes the constructor throw.
    resolvedEndpoints =
        resolver.resolve(host, std::to_string(port), boost::asio::ip::tcp::resolver::address_configured);
}

MessageClientBase::~MessageClientBase() { stop(); }

bool MessageClientBase::isConnected() {
    std::lock_guard<std::mutex> lock(connectedMutex);
    return connected;
}

bool MessageClientBase::queueFramed(std::shared_ptr<std::vector<unsigned char>> buffer) {
    if (!isConnected() || !buffer) {
        return false;
    }
    publishQueue.push(std::move(buffer));
    return true;
}

// Does not look at the connection: true means queued, not sent. A null buffer is skipped later by
// publishData.
bool MessageClientBase::writeData(std::shared_ptr<std::vector<unsigned char>> buffer) {
    publishQueue.push(std::move(buffer));
    return true;
}

ytl::Connection MessageClientBase::connectConnectionStateChanged(const std::function<void(bool)>& slot) {
    return connectionStateSignal.connect(slot);
}

ytl::Connection MessageClientBase::connect(const DataCallback& slot) { return dataSignal.connect(slot); }

std::chrono::milliseconds MessageClientBase::getRetryConnectionDelay() {
    return std::chrono::milliseconds(retryConnectionDelay.load());
}

void MessageClientBase::setRetryConnectionDelay(std::chrono::milliseconds delay) {
    retryConnectionDelay = delay.count();
}

void MessageClientBase::run() {
    // Held until ioContext.run returns, which lets stop wait for the end of the run by locking the
    // same mutex.
    std::lock_guard<std::mutex> lock(runMutex);
    {
        std::lock_guard<std::mutex> stopLock(stopMutex);
        if (stopped) {
            return;  // a stopped client stays stopped
        }
    }
    receiveHandler = createHandler(peerSocket, hasTopic);
    handlerConnections.push_back(receiveHandler->connect([this](std::string topic, std::vector<unsigned char> payload) {
        dataSignal(std::move(topic), std::move(payload));
    }));
    handlerConnections.push_back(
        receiveHandler->connectConnectionStateChanged([this](bool state) { connectionStateChanged(state); }));
    connectToServer();
    publishThread = std::make_unique<std::thread>([this] { publishData(); });
    ioContext.run();
}

void MessageClientBase::connectToServer() {
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        if (stopped) {
            return;
        }
    }
    // After a lost connection the old socket is still open and must be closed before it can
    // connect again.
    if (peerSocket->is_open()) {
        boost::system::error_code error;
        peerSocket->close(error);
        if (error) {
            throw boost::system::system_error(error, "close");
        }
    }
    std::cout << "Client " << clientName << ", Trying to connect to " << host << ":" << port << std::endl;
    boost::asio::async_connect(*peerSocket, resolvedEndpoints,
                               [this](const boost::system::error_code& error, const boost::asio::ip::tcp::endpoint&) {
                                   handleConnect(error);
                               });
}

void MessageClientBase::handleConnect(const boost::system::error_code& error) {
    auto isStopped = [this] {
        std::lock_guard<std::mutex> lock(stopMutex);
        return stopped;
    };
    if (error) {
        if (isStopped()) {
            return;
        }
        std::cout << "Client " << clientName << ", Failed to connect, retrying..." << std::endl;
        const auto until = std::chrono::steady_clock::now() + getRetryConnectionDelay();
        // The wait blocks the I/O thread, so it sleeps in steps of 10 ms and looks for a stop
        // between them; a delay of 5 seconds would otherwise hold up stop for that long.
        while (std::chrono::steady_clock::now() < until && !isStopped()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        connectToServer();
        return;
    }
    receiveHandler->stop();  // the handler of the previous connection joins its threads
    {
        // The flag is set before the signal, so a slot asking isConnected gets true, and the lock
        // is released first, so that this call does not deadlock.
        std::lock_guard<std::mutex> lock(connectedMutex);
        connected = true;
    }
    connectedCondition.notify_all();
    connectionStateSignal(true);
    std::cout << "Client " << clientName << ", Connected" << std::endl;
    receiveHandler->start();
}

// Runs on the handler's reader thread when reading ends. The handler cannot be stopped from here,
// as that would join the calling thread; handleConnect does it after the reconnect.
void MessageClientBase::connectionStateChanged(bool state) {
    {
        std::lock_guard<std::mutex> lock(connectedMutex);
        std::cout << "Client, " << clientName << (state ? "Connected" : "Disconnected") << std::endl;
        connected = state;
    }
    connectedCondition.notify_all();
    connectionStateSignal(state);
    if (!state) {
        // Reconnect on the I/O thread, which owns the socket's operations.
        boost::asio::post(ioContext, [this] { connectToServer(); });
    }
}

void MessageClientBase::publishData() {
    std::shared_ptr<std::vector<unsigned char>> buffer;
    // Ends when pop returns false, which stop brings about with notify_exit before it joins this
    // thread.
    while (publishQueue.pop(buffer)) {
        if (buffer) {
            // The socket is the I/O thread's (it closes and reconnects it): the write is made there.
            boost::asio::post(ioContext,
                              [queue = writeQueue, socket = peerSocket, buffer = std::move(buffer)]() mutable {
                                  queueClientWrite(queue, socket, std::move(buffer));
                              });
        }
        buffer.reset();
    }
}

// Must not be called on the thread inside run, for example from a slot of the connected signal: it
// waits for runMutex, which that thread holds. The context and the queue are ended first so that
// run and the publish thread can return.
void MessageClientBase::stop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        if (stopped) {
            return;
        }
    }
    handlerConnections.disconnectAll();  // nothing the closing connection still reads reaches a subscriber
    workGuard.reset();
    ioContext.stop();
    publishQueue.notify_exit();
    if (publishThread) {
        publishThread->join();
        publishThread.reset();
    }
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        stopped = true;
    }
    {
        std::lock_guard<std::mutex> lock(connectedMutex);
        connected = false;
    }
    connectedCondition.notify_all();
    connectionStateSignal(false);
    // From here on no run is active, so the handler can be stopped and released without the I/O
    // thread using it.
    std::lock_guard<std::mutex> lock(runMutex);
    if (publishThread) {
        publishThread->join();  // started by a run that began while this stop was under way
        publishThread.reset();
    }
    if (receiveHandler) {
        receiveHandler->stop();
        receiveHandler.reset();
    }
}

bool MessageClientBase::waitForConnect(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(connectedMutex);
    // The predicate is tested before waiting, so an existing connection returns true at once;
    // false means the timeout passed without one.
    return connectedCondition.wait_for(lock, timeout, [this] { return connected; });
}

bool MessageClientBase::waitForDisconnect(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(connectedMutex);
    return connectedCondition.wait_for(lock, timeout, [this] { return !connected; });
}

}  // namespace intercoms
}  // namespace varnello
