#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <msg_asio/MessageServerBase.h>

namespace varnello {
namespace intercoms {

/// The message server that writes length-prefixed topic/payload messages and reads length-prefixed
/// blocks. A topic or payload that a 32-bit length cannot express is refused (false).
class MessageServerAsio : public MessageServerBase {
public:
    MessageServerAsio(int port, bool receiveData, bool hasTopic);

    bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) override;
    bool writeData(const std::string& topic, const void* data, std::size_t size) override;
    bool writeData(const std::string& topic, const std::string& data) override;

private:
    std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                 bool hasTopic) override;
};

/// The message server that writes topic and payload bytes as they are and reads blocks ending with
/// the delimiter byte.
class MessageServerDelimited : public MessageServerBase {
public:
    MessageServerDelimited(int port, bool receiveData, bool hasTopic, char delimiter);

    bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) override;
    bool writeData(const std::string& topic, const void* data, std::size_t size) override;
    bool writeData(const std::string& topic, const std::string& data) override;

private:
    std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                 bool hasTopic) override;

    char delimiter;
};

}  // namespace intercoms
}  // namespace varnello
