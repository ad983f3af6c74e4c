#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace intercoms {

/// A server that publishes messages to every connected client and reads what clients send.
/// Servers are destroyed through their own type or their LoggedComponent base.
class IMessageServer {
public:
    using DataCallback = std::function<void(std::string, std::vector<unsigned char>)>;

    /// Subscribes to the number of connected clients, emitted after each accepted connection (on
    /// the I/O thread, after the connection list's lock is released: the slot may ask the server
    /// for its clients, but must not stop it).
    ytl::Connection connectNewConnections(const std::function<void(std::size_t)>& slot) {
        return newConnectionsSignal.connect(slot);
    }

    virtual bool writeData(std::shared_ptr<std::vector<unsigned char>> buffer) = 0;
    virtual bool writeData(const std::string& topic, const void* data, std::size_t size) = 0;
    virtual bool writeData(const std::string& topic, const std::string& data) = 0;
    virtual ytl::Connection connect(const DataCallback& slot) = 0;
    virtual std::string implementation() = 0;
    virtual void run() = 0;
    virtual void stop() = 0;
    virtual int numConnections() = 0;
    virtual bool waitForClients(std::size_t count, std::chrono::milliseconds timeout) = 0;

    ytl::Signal<std::size_t> newConnectionsSignal;

protected:
    IMessageServer() = default;
    ~IMessageServer() = default;
};

}  // namespace intercoms
}  // namespace varnello
