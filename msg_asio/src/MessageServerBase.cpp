#include <msg_asio/MessageServerBase.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>

#include <boost/system/system_error.hpp>

#include <core/ConvertIP.h>

namespace varnello {
namespace intercoms {

namespace {

boost::asio::ip::tcp::endpoint wildcardEndpoint(int port) {
    const auto portNumber = static_cast<unsigned short>(port);
    return ip_format::ConvertIP::getV6Protocol()
               ? boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v6(), portNumber)
               : boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), portNumber);
}

}  // namespace

MessageServerBase::MessageServerBase(int port, bool receiveData, bool hasTopic)
    : LoggedComponent("MessageServerAsio"), port(port), acceptor(ioContext), endpoint(wildcardEndpoint(port)),
      receiveData(receiveData), hasTopic(hasTopic), publishQueue(0),
      workGuard(boost::asio::make_work_guard(ioContext)) {}

MessageServerBase::~MessageServerBase() { stop(); }

bool MessageServerBase::queueBuffer(std::shared_ptr<std::vector<unsigned char>> buffer) {
    if (connectionCount.load() == 0 || !buffer) {
        return false;
    }
    publishQueue.push(std::move(buffer));
    return true;
}

bool MessageServerBase::writeData(std::shared_ptr<std::vector<unsigned char>> buffer) {
    return queueBuffer(std::move(buffer));
}

ytl::Connection MessageServerBase::connect(const DataCallback& slot) { return dataSignal.connect(slot); }

std::string MessageServerBase::implementation() { return "ASIO"; }

void MessageServerBase::run() {
    std::lock_guard<std::mutex> lock(runMutex);
    if (stopRequested_ || ioContext.stopped()) {
        return;  // a stopped server stays stopped
    }
    try {
        if (!publishThread) {
            // A run that failed before (its port taken) left the publisher running: keep it.
            publishThread = std::make_unique<std::thread>([this] { publishData(); });
        }
        startAccept();
        ioContext.run();
    } catch (const std::exception& error) {
        logger.warnStream() << "MessageServerAsio::run() caught an exception: " << error.what();
    } catch (...) {
        logger.warnStream() << "MessageServerAsio::run() caught some exception.";
    }
}

bool MessageServerBase::listen() {
    try {
        acceptor.open(endpoint.protocol());
        acceptor.set_option(boost::asio::socket_base::reuse_address(true));
        if (endpoint.protocol() == boost::asio::ip::tcp::v6()) {
            // Dual stack: IPv4 clients arrive as "::ffff:" addresses.
            acceptor.set_option(boost::asio::ip::v6_only(false));
        }
        acceptor.bind(endpoint);
    } catch (const boost::system::system_error& error) {
        // Left open, the next attempt would listen on an unbound socket, that is a random port.
        boost::system::error_code ignored;
        acceptor.close(ignored);
        if (error.code() != boost::asio::error::address_in_use) {
            throw;
        }
        if (!bindFailing_) {
            bindFailing_ = true;
            logger.errorStream() << name_ << " cannot listen on port " << port << ": " << error.what()
                                 << "; trying again every " << BIND_RETRY.count() / 1000.0 << " s";
        }
        return false;
    } catch (...) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        throw;
    }
    acceptor.listen(boost::asio::socket_base::max_listen_connections);
    boundPort_ = acceptor.local_endpoint().port();
    if (bindFailing_) {
        bindFailing_ = false;
        logger.infoStream() << name_ << " listens on port " << boundPort_.load() << " now";
    }
    return true;
}

void MessageServerBase::retryBindLater() {
    bindRetryTimer_.expires_after(BIND_RETRY);
    bindRetryTimer_.async_wait([this](const boost::system::error_code& error) {
        if (!error && !stopRequested_) {
            startAccept();
        }
    });
}

void MessageServerBase::startAccept() {
    if (stopRequested_) {
        return;  // an accept completed while stopping: the acceptor stays closed
    }
    if (!acceptor.is_open() && !listen()) {
        retryBindLater();
        return;
    }

    auto socket = std::make_shared<Socket>(ioContext);
    pendingConnection = tcp_connection::create(socket, createHandler(socket, hasTopic));
    acceptor.async_accept(*socket,
                          [this](const boost::system::error_code& error) { handleAccept(pendingConnection, error); });
    logger.debugStream() << "Waiting for connections on port " << port << "\n";
}

void MessageServerBase::handleAccept(tcp_connection::pointer connection, const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
        return;
    }
    if (error) {
        const std::string text = "Connection accept error: " + error.message();
        logger.warnStream() << text;
        boost::system::error_code ignored;
        connection->socket()->close(ignored);
        throw std::runtime_error(text);
    }
    if (stopRequested_) {
        connection->close();  // accepted just before the stop closed the others
        return;
    }
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        connections.push_back(connection);
        count = connections.size();
        connectionCount = count;
        logger.debugStream() << "connections size:push_back:" << count;
        handlerConnections += connection->connect([this](std::string topic, std::vector<unsigned char> payload) {
            dataSignal(std::move(topic), std::move(payload));
        });
        if (receiveData) {
            connection->startReceiving();
            logger.infoStream() << "Connection established on " << boundPort_.load();
        } else {
            logger.infoStream() << "Output data connection established";
        }
    }
    // Emitted without the list's lock: its slots may ask the server for its clients.
    newConnectionsSignal(count);
    clientsCondition.notify_all();
    startAccept();
}

void MessageServerBase::publishData() {
    std::shared_ptr<std::vector<unsigned char>> buffer;
    while (publishQueue.pop(buffer)) {
        std::size_t count = 0;
        // Removed connections are let go on the I/O thread, which owns their sockets, and outside
        // the list's lock: destruction joins their handler's threads, whose slots may call back.
        std::list<tcp_connection::pointer> removed;
        try {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            count = connections.size();
            for (auto it = connections.begin(); it != connections.end();) {
                if ((*it)->publishData(*buffer)) {
                    ++it;
                    continue;
                }
                removed.push_back(*it);
                it = connections.erase(it);
                count = connections.size();
                connectionCount = count;
                logger.debugStream() << " connections size:erase:" << count;
            }
        } catch (const std::exception& error) {
            logger.debugStream() << "Possible socket operation error: " << error.what()
                                 << " connections size:exception:" << count;
        }
        if (!removed.empty()) {
            boost::asio::post(ioContext, [removed = std::move(removed)] {});
        }
        buffer.reset();
    }
}

void MessageServerBase::closeAll() {
    handlerConnections.disconnectAll();  // nothing a closing client still reads reaches the server
    bindRetryTimer_.cancel();
    boost::system::error_code error;
    if (acceptor.is_open()) {
        acceptor.close(error);
    }
    std::list<tcp_connection::pointer> dropped;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        dropped.swap(connections);
        connectionCount = 0;
    }
    // Outside the list's lock: each stops its handler, whose slots may call back into the server.
    for (const tcp_connection::pointer& connection : dropped) {
        connection->close();
    }
    if (error) {
        throw boost::system::system_error(error, "close");
    }
}

void MessageServerBase::stop() {
    try {
        if (stopRequested_.exchange(true)) {
            std::lock_guard<std::mutex> lock(runMutex);  // a second stop returns once the first is done
            return;
        }
        publishQueue.notify_exit();
        workGuard.reset();
        boost::asio::post(ioContext, [this] { closeAll(); });
        std::lock_guard<std::mutex> lock(runMutex);  // run returns once every pending operation ended
        if (publishThread) {
            publishThread->join();
            publishThread.reset();
        }
        // What no run served (none ran, or it ended on an error) completes here, on this thread:
        // the closing above, aborted operations, connections the publisher let go.
        ioContext.restart();
        ioContext.run();
        ioContext.stop();
        pendingConnection.reset();
    } catch (const std::exception& error) {
        logger.warnStream() << "MessageServerAsio::stop() caught an exception: " << error.what();
    } catch (...) {
        logger.warnStream() << "MessageServerAsio::stop() caught some exception.";
    }
}

int MessageServerBase::numConnections() {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    return static_cast<int>(connections.size());
}

bool MessageServerBase::waitForClients(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(connectionsMutex);
    return clientsCondition.wait_for(lock, timeout, [&] { return connections.size() >= count; });
}

}  // namespace intercoms
}  // namespace varnello
