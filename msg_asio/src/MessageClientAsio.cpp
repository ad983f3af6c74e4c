/*
 * Binds the client base to two wire formats, length-prefixed and delimited, by pairing a framing
 * function for sending with the matching receive handler for reading. Text and raw data are framed
 * into one buffer and put on the base's publish queue, while a ready-made buffer goes there
 * unframed. The base calls createHandler once at the start of its run.
 */
#include <msg_asio/MessageClientBase.h>

#include <utility>

#include <msg_asio/MessageFraming.h>
#include <msg_asio/ReceiveHandlerAsio.h>
#include <msg_asio/ReceiveHandlerDelimited.h>

namespace varnello {
namespace intercoms {

MessageClientAsio::MessageClientAsio(const std::string& host, int port, std::string clientName, bool hasTopic)
    : MessageClientBase(host, port, std::move(clientName), hasTopic) {}

// Stopping here, not only in the base destructor, ends the run while createHandler still resolves
// to this class; the base's second stop then returns at once.
MessageClientAsio::~MessageClientAsio() { stop(); }

bool MessageClientAsio::writeData(std::shared_ptr<std::vector<unsigned char>> buffer) {
    return MessageClientBase::writeData(std::move(buffer));
}

bool MessageClientAsio::writeData(const std::string& topic, const void* data, std::size_t size) {
    // The connection is tested first to spare the copy into a frame. queueFramed tests it again
    // and also turns the null frame of an oversized message into false.
    return isConnected() && queueFramed(frameLengthPrefixed(topic, data, size));
}

bool MessageClientAsio::writeData(const std::string& topic, const std::string& data) {
    return writeData(topic, data.data(), data.size());
}

std::unique_ptr<messaging::ReceiveHandlerBase> MessageClientAsio::createHandler(std::shared_ptr<Socket> socket,
                                                                                bool hasTopic) {
    return std::make_unique<messaging::ReceiveHandlerAsio>(std::move(socket), hasTopic);
}

MessageClientDelimited::MessageClientDelimited(const std::string& host, int port, std::string clientName, bool hasTopic,
                                               char delimiter)
    : MessageClientBase(host, port, std::move(clientName), hasTopic), delimiter(delimiter) {}

MessageClientDelimited::~MessageClientDelimited() { stop(); }

bool MessageClientDelimited::writeData(std::shared_ptr<std::vector<unsigned char>> buffer) {
    return MessageClientBase::writeData(std::move(buffer));
}

bool MessageClientDelimited::writeData(const std::string& topic, const void* data, std::size_t size) {
    // Topic and data are joined as they stand and no delimiter is appended, so the data must
    // already carry it.
    return isConnected() && queueFramed(frameDelimited(topic, data, size));
}

bool MessageClientDelimited::writeData(const std::string& topic, const std::string& data) {
    return writeData(topic, data.data(), data.size());
}

std::unique_ptr<messaging::ReceiveHandlerBase> MessageClientDelimited::createHandler(std::shared_ptr<Socket> socket,
                                                                                     bool hasTopic) {
    return std::make_unique<messaging::ReceiveHandlerDelimited>(std::move(socket), hasTopic, delimiter);
}

}  // namespace intercoms
}  // namespace varnello
