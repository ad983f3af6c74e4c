/*
 * Owns one accepted socket with its receive handler and sends messages through a bounded queue.
 * publishData, on the caller's thread, queues a copy and posts the first write to the socket's
 * executor; each completion then removes the written message and starts the next. connectionMutex
 * guards writeState and pendingWrites, and while the state is Writing the front of the queue
 * belongs to the write in progress. Once the state is Closed or Reopen, publishData returns false,
 * on which the server drops the connection.
 */
#include <msg_asio/tcp_connection.h>

#include <stdexcept>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <core/ConvertIP.h>

namespace varnello {
namespace intercoms {

// The object needs a shared owner from the start: publishData and startWrite call
// shared_from_this, which throws without one.
tcp_connection::pointer tcp_connection::create(std::shared_ptr<Socket> socket,
                                               std::unique_ptr<messaging::ReceiveHandlerBase> handler) {
    return pointer(new tcp_connection(std::move(socket), std::move(handler)));
}

tcp_connection::tcp_connection(std::shared_ptr<Socket> socket, std::unique_ptr<messaging::ReceiveHandlerBase> handler)
    : peerSocket(std::move(socket)), receiveHandler(std::move(handler)) {}

tcp_connection::~tcp_connection() {
    std::unique_lock<std::mutex> lock(connectionMutex);
    writeState = Closed;
    // Taken before the shutdown, because the endpoints can no longer be read from a closed socket.
    const std::string text = describe();
    try {
        if (peerSocket) {
            if (receiveHandler) {
                receiveHandler->stop();
            }
            boost::system::error_code ignored;
            peerSocket->shutdown(Socket::shutdown_both, ignored);
            if (peerSocket->is_open()) {
                peerSocket->close(ignored);
            }
        }
        logger.debugStream() << text << " :~tcp_connection: socket confirmed shut down";
    } catch (const std::runtime_error& error) {
        logger.warnStream() << "~tcp_connection: " << error.what();
    } catch (...) {
        logger.warnStream() << "~tcp_connection: unknown exception";
    }
}

// Gives an empty text if the socket is closed or ip() throws, since the assignment then never
// happens. The destructor relies on the catch: this call stands outside its own try block.
std::string tcp_connection::describe() {
    std::string text;
    try {
        if (peerSocket && peerSocket->is_open()) {
            text = ip();
            text += " disconnecting from port ";
            text += std::to_string(peerSocket->local_endpoint().port());
        }
    } catch (const std::runtime_error& error) {
        logger.warnStream() << "~tcp_connection: " << error.what();
    }
    return text;
}

// May be called again: the handler's stop then returns at once and the errors of a closed socket
// are ignored. The handler is stopped first, so its threads are joined before the socket closes.
void tcp_connection::close() {
    std::lock_guard<std::mutex> lock(connectionMutex);
    writeState = Closed;  // the write in progress completes aborted and finds it; its bytes stay until then
    if (receiveHandler) {
        receiveHandler->stop();
    }
    if (peerSocket) {
        boost::system::error_code ignored;
        peerSocket->shutdown(Socket::shutdown_both, ignored);
        peerSocket->close(ignored);
    }
}

// Slots run on the handler's signal thread, not on the I/O thread.
ytl::Connection tcp_connection::connect(const std::function<void(std::string, std::vector<unsigned char>)>& slot) {
    return receiveHandler->connect(slot);
}

// Returns an empty string without a socket, but throws system_error if the peer's address cannot
// be read, for example after a disconnect; callers must be ready for that.
std::string tcp_connection::ip() const {
    if (!peerSocket) {
        return std::string();
    }
    boost::system::error_code error;
    const Socket::endpoint_type remote = peerSocket->remote_endpoint(error);
    if (error) {
        throw boost::system::system_error(error, "remote_endpoint");
    }
    return ip_format::ConvertIP::toIPv6WithOutBrackets(remote.address().to_string());
}

bool tcp_connection::publishData(const std::vector<unsigned char>& message) {
    std::lock_guard<std::mutex> lock(connectionMutex);
    switch (writeState) {
    case Closed:
        return false;
    case Writing:
        // The front is spared because its bytes are being written. With a limit of 3 and A, B, C
        // queued, D is discarded and B erased, leaving A, C; the next message, E, fits again. The
        // result stays true, so a slow client loses messages but not its connection.
        if (pendingWrites.size() < MAX_PENDING_WRITES) {
            pendingWrites.push_back(message);
        } else if (pendingWrites.size() > 1) {
            // Full: this message is not queued, and the oldest one waiting behind the write goes too.
            pendingWrites.erase(pendingWrites.begin() + 1);
        }
        return true;
    case Reopen:
        try {
            (void)ip();
        } catch (const boost::system::system_error& error) {
            logger.warnStream() << "Output Socket: reopen try falied due to exception " << error.what() << " ["
                                << error.code() << "]";
        }
        return false;
    default: {
        pendingWrites.push_back(message);
        // Set before the post, so that a second message arriving before the write starts is queued
        // and does not start an overlapping one.
        writeState = Writing;
        // The socket is the I/O thread's: the write starts there, holding the connection.
        pointer self = shared_from_this();
        boost::asio::post(peerSocket->get_executor(), [self] {
            std::lock_guard<std::mutex> guard(self->connectionMutex);
            // A close may have come between the post and this call.
            if (self->writeState == Writing && !self->pendingWrites.empty()) {
                self->startWrite();
            }
        });
        return true;
    }
    }
}

// Call with connectionMutex held, a message queued and no other write running: async_write sends
// in several steps, and a second one would mix its bytes in.
void tcp_connection::startWrite() {
    // The completion holds the connection, so the message it writes outlives the write.
    pointer self = shared_from_this();
    // The buffer refers to these bytes without copying them, so the message stays at the front
    // until modifySocketStatus removes it.
    const std::vector<unsigned char>& front = pendingWrites.front();
    boost::asio::async_write(
        *peerSocket, boost::asio::buffer(front),
        [self](const boost::system::error_code& error, std::size_t) { self->modifySocketStatus(error); });
}

void tcp_connection::modifySocketStatus(const boost::system::error_code& error) {
    std::lock_guard<std::mutex> lock(connectionMutex);
    if (writeState == Closed) {
        return;
    }
    if (!pendingWrites.empty()) {
        pendingWrites.pop_front();
    }
    if (error == boost::asio::error::in_progress) {
        logger.traceStream() << "Output Socket: carry-over state == " << error.message() << " [" << error.value()
                             << "]";
        writeState = Idle;
        return;
    }
    if (error) {
        logger.debugStream() << "Output Socket: error state == " << error.message() << " [" << error.value() << "]";
        // The messages still waiting are lost with the connection; the next publishData reports it
        // as gone.
        pendingWrites.clear();
        writeState = Closed;
        if (error == boost::asio::error::fault) {
            boost::system::error_code ignored;
            peerSocket->close(ignored);
            writeState = Reopen;
            logger.warnStream() << "Output Socket: reopen socket attempt...";
        }
        return;
    }
    if (!pendingWrites.empty()) {
        writeState = Writing;
        startWrite();
    } else {
        writeState = Idle;
    }
}

// The handler refuses to start if it already runs or its socket is closed; that result is dropped
// here.
void tcp_connection::startReceiving() { (void)receiveHandler->start(); }

int tcp_connection::getWriteState() const {
    std::lock_guard<std::mutex> lock(connectionMutex);
    return writeState;
}

// Includes the message being written, not just those waiting behind it.
std::size_t tcp_connection::pendingCount() const {
    std::lock_guard<std::mutex> lock(connectionMutex);
    return pendingWrites.size();
}

}  // namespace intercoms
}  // namespace varnello
