#pragma once

#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>

#include <mutex>

namespace varnello {
namespace filter {
namespace detection {

// The connections an object hands out on its signals, kept so that the object can later
// disconnect every slot at once (no slot can be disconnected alone); destroying the list
// disconnects them too. Any thread may call.
class KeptConnections {
public:
    template <class Signal, class Slot>
    ytl::Connection connect(Signal& signal, const Slot& slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        ytl::Connection connection = signal.connect(slot);
        connections_.add(connection);
        return connection;
    }

    // Disconnects every kept connection whose slot still exists and forgets them.
    void disconnectAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.disconnectAll();
    }

private:
    std::mutex mutex_;
    ytl::ScopedConnections connections_;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
