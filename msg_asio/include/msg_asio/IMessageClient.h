/*
 * Separates code that sends and receives messages from the wire format, which the implementing
 * class chooses. Callers pass either a ready buffer or a topic with its payload, and get incoming
 * data and connection changes through connected slots. In MessageClientBase, run occupies its
 * calling thread with the I/O, so waiting for a connection there would hold up the very work being
 * awaited.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ytl/Connection.h>

namespace varnello {
namespace intercoms {

/// A client of one message server: keeps reconnecting while it runs, sends messages and delivers
/// what the server sends.
class IMessageClient {
public:
    using DataCallback = std::function<void(std::string, std::vector<unsigned char>)>;

    virtual bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) = 0;
    virtual bool writeData(const std::string& topic, const void* data, std::size_t size) = 0;
    virtual bool writeData(const std::string& topic, const std::string& data) = 0;
    virtual ytl::Connection connectConnectionStateChanged(const std::function<void(bool)>& slot) = 0;
    virtual std::string implementation() = 0;
    virtual ytl::Connection connect(const DataCallback& slot) = 0;
    virtual std::chrono::milliseconds getRetryConnectionDelay() = 0;
    virtual void setRetryConnectionDelay(std::chrono::milliseconds delay) = 0;
    virtual void stop() = 0;
    virtual void run() = 0;
    virtual bool waitForConnect(std::chrono::milliseconds timeout) = 0;
    virtual bool waitForDisconnect(std::chrono::milliseconds timeout) = 0;

protected:
    IMessageClient() = default;
    // Protected and non-virtual, so a client cannot be deleted through an IMessageClient pointer;
    // owners hold a derived type.
    ~IMessageClient() = default;
};

}  // namespace intercoms
}  // namespace varnello
