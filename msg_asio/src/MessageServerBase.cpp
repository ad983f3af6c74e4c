#include <msg_asio/MessageServerBase.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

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
    if (ioContext.stopped()) {
        return;  // stopped before it ran: a stopped server stays stopped
    }
    try {
        publishThread = std::make_unique<std::thread>([this] { publishData(); });
        startAccept();
        ioContext.run();
    } catch (const std::exception& error) {
        logger.warnStream() << "MessageServerAsio::run() caught an exception: " << error.what();
    } catch (...) {
        logger.warnStream() << "MessageServerAsio::run() caught some exception.";
    }
}

void MessageServerBase::startAccept() {
    if (!acceptor.is_open()) {
        acceptor.open(endpoint.protocol());
        acceptor.set_option(boost::asio::socket_base::reuse_address(true));
        if (endpoint.protocol() == boost::asio::ip::tcp::v6()) {
            // Dual stack: IPv4 clients arrive as "::ffff:" addresses.
            acceptor.set_option(boost::asio::ip::v6_only(false));
        }
        acceptor.bind(endpoint);
    }
    acceptor.listen(boost::asio::socket_base::max_listen_connections);
    boundPort_ = acceptor.local_endpoint().port();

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
    std::lock_guard<std::mutex> lock(connectionsMutex);
    connections.push_back(connection);
    connectionCount = connections.size();
    logger.debugStream() << "connections size:push_back:" << connections.size();
    handlerConnections.push_back(connection->connect([this](std::string topic, std::vector<unsigned char> payload) {
        dataSignal(std::move(topic), std::move(payload));
    }));
    if (receiveData) {
        connection->startReceiving();
        logger.warnStream() << "Connection established on " << port;
    } else {
        logger.warnStream() << "Output data connection established";
    }
    newConnectionsSignal(connections.size());
    clientsCondition.notify_all();
    startAccept();
}

void MessageServerBase::publishData() {
    std::shared_ptr<std::vector<unsigned char>> buffer;
    while (publishQueue.pop(buffer)) {
        std::size_t count = 0;
        // Removed connections are destroyed after the list's lock is released: destruction joins
        // their handler's threads, whose slots may call back into the server.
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
        buffer.reset();
    }
}

void MessageServerBase::stop() {
    try {
        ioContext.stop();
        publishQueue.notify_exit();
        {
            std::lock_guard<std::mutex> lock(runMutex);
            if (publishThread) {
                publishThread->join();
                publishThread.reset();
            }
        }
        workGuard.reset();
        std::list<tcp_connection::pointer> dropped;
        {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            dropped.swap(connections);
            connectionCount = 0;
        }
        // Destroyed outside the list's lock: each stops its handler and shuts its socket down.
        dropped.clear();
        pendingConnection.reset();
        if (acceptor.is_open()) {
            boost::system::error_code error;
            acceptor.close(error);
            if (error) {
                throw boost::system::system_error(error, "close");
            }
        }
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
