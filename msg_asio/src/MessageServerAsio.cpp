/*
 * Gives the message server its two wire formats, length-prefixed and delimited, each pairing a
 * framing function with the receive handler that reads the same format. Topic and data are framed
 * once into a shared buffer and queued in the base, whereas a ready-made buffer is handed on
 * without framing.
 */
#include <msg_asio/MessageServerAsio.h>

#include <utility>

#include <msg_asio/MessageFraming.h>
#include <msg_asio/ReceiveHandlerAsio.h>
#include <msg_asio/ReceiveHandlerDelimited.h>

namespace varnello {
namespace intercoms {

MessageServerAsio::MessageServerAsio(int port, bool receiveData, bool hasTopic)
    : MessageServerBase(port, receiveData, hasTopic) {}

bool MessageServerAsio::writeData(std::shared_ptr<std::vector<unsigned char>> buffer) {
    return MessageServerBase::writeData(std::move(buffer));
}

bool MessageServerAsio::writeData(const std::string& topic, const void* data, std::size_t size) {
    // Without clients the message is refused before any bytes are copied. The count may change
    // right afterwards, so true from this method does not promise that a client receives it.
    if (connectionCount.load() == 0) {
        return false;
    }
    return queueBuffer(frameLengthPrefixed(topic, data, size));
}

bool MessageServerAsio::writeData(const std::string& topic, const std::string& data) {
    return writeData(topic, data.data(), data.size());
}

std::unique_ptr<messaging::ReceiveHandlerBase> MessageServerAsio::createHandler(std::shared_ptr<Socket> socket,
                                                                                bool hasTopic) {
    // Each handler starts with its own empty reader, so partly received blocks of different
    // sockets never mix.
    return std::make_unique<messaging::ReceiveHandlerAsio>(std::move(socket), hasTopic);
}

MessageServerDelimited::MessageServerDelimited(int port, bool receiveData, bool hasTopic, char delimiter)
    : MessageServerBase(port, receiveData, hasTopic), delimiter(delimiter) {}

bool MessageServerDelimited::writeData(std::shared_ptr<std::vector<unsigned char>> buffer) {
    return MessageServerBase::writeData(std::move(buffer));
}

bool MessageServerDelimited::writeData(const std::string& topic, const void* data, std::size_t size) {
    if (connectionCount.load() == 0) {
        return false;
    }
    // The frame is only topic followed by data; the delimiter has to be part of the data passed
    // in.
    return queueBuffer(frameDelimited(topic, data, size));
}

bool MessageServerDelimited::writeData(const std::string& topic, const std::string& data) {
    return writeData(topic, data.data(), data.size());
}

std::unique_ptr<messaging::ReceiveHandlerBase> MessageServerDelimited::createHandler(std::shared_ptr<Socket> socket,
                                                                                     bool hasTopic) {
    // The handler cuts at the delimiter given to the constructor, which plays no part in sending.
    return std::make_unique<messaging::ReceiveHandlerDelimited>(std::move(socket), hasTopic, delimiter);
}

}  // namespace intercoms
}  // namespace varnello
