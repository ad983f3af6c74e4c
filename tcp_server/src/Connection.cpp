/*
 * Runs the asynchronous reads and writes of one accepted socket and keeps the set of open
 * connections. ConnectionManager::start stores a connection and begins its read loop, in which a
 * finished read emits its bytes and then starts the next one. A failed read or write, unless
 * aborted, goes to ConnectionManager::stop, which drops the connection from the set and closes it.
 */
#include <tcp_server/Connection.h>

#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace varnello {
namespace intercoms {

Connection::Connection(Socket socket, ConnectionManager& manager) : socket_(std::move(socket)), manager_(manager) {}

void Connection::start() { read(); }

void Connection::read() {
    // The handler's copy keeps the connection and buffer_ alive until the read completes.
    // shared_from_this needs an owning shared pointer, so this cannot run from the constructor.
    auto self = shared_from_this();
    socket_.async_read_some(
        boost::asio::buffer(buffer_), [self](const boost::system::error_code& error, std::size_t count) {
            if (!error) {
                // Copied out before the next read overwrites buffer_: with count 5 the slots get
                // its first five bytes.
                self->dataSignal_(std::vector<unsigned char>(self->buffer_.begin(), self->buffer_.begin() + count));
                self->read();
            } else if (error != boost::asio::error::operation_aborted) {
                self->manager_.stop(self);
            }
        });
}

void Connection::stop() {
    // A failing read and a failing write can both lead here; the second finds the socket closed,
    // so the signal fires once.
    if (!socket_.is_open()) {
        return;
    }
    boost::system::error_code error;
    socket_.close(error);
    if (error) {
        throw boost::system::system_error(error, "close");
    }
    closedSignal_();
}

void Connection::write(const std::vector<unsigned char>& bytes, bool closeAfterWrite) {
    auto self = shared_from_this();
    // async_write does not copy the bytes, so the handler owns a copy until it has run.
    auto kept = std::make_shared<std::vector<unsigned char>>(bytes);
    boost::asio::async_write(socket_, boost::asio::buffer(*kept),
                             [self, kept, closeAfterWrite](const boost::system::error_code& error, std::size_t) {
                                 if (!error) {
                                     if (closeAfterWrite) {
                                         boost::system::error_code ignored;
                                         self->socket_.shutdown(Socket::shutdown_both, ignored);
                                     }
                                 } else if (error != boost::asio::error::operation_aborted) {
                                     self->manager_.stop(self);
                                 }
                             });
}

ytl::Connection Connection::connectData(const std::function<void(std::vector<unsigned char>)>& slot) {
    return dataSignal_.connect(slot);
}

ytl::Connection Connection::connectClosed(const std::function<void()>& slot) { return closedSignal_.connect(slot); }

void ConnectionManager::start(std::shared_ptr<Connection> connection) {
    connections_.insert(connection);
    connection->start();
}

// Taken by value, so the connection outlives its removal from the set.
void ConnectionManager::stop(std::shared_ptr<Connection> connection) {
    connections_.erase(connection);
    connection->stop();
}

void ConnectionManager::stop_all() {
    for (const auto& connection : connections_) {
        connection->stop();
    }
    connections_.clear();
}

}  // namespace intercoms
}  // namespace varnello
