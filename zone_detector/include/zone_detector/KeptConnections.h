#pragma once

#include <ytl/Connection.h>

#include <mutex>
#include <vector>

namespace varnello {
namespace filter {
namespace detection {

// The connections an object hands out on its signals, kept so that the object can later
// disconnect every slot at once (no slot can be disconnected alone). Any thread may call.
class KeptConnections {
public:
    template <class Signal, class Slot>
    ytl::Connection connect(Signal& signal, const Slot& slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(signal.connect(slot));
        return connections_.back();
    }

    // Disconnects every kept connection whose slot still exists; with `forget`, the list is
    // emptied too.
    void disconnectAll(bool forget = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (ytl::Connection& connection : connections_) {
            connection.disconnect();
        }
        if (forget) {
            connections_.clear();
        }
    }

private:
    std::mutex mutex_;
    std::vector<ytl::Connection> connections_;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
