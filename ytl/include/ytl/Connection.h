#pragma once

#include <atomic>
#include <memory>

namespace varnello {
namespace ytl {

/// Handle to one slot of a Signal. It can disconnect that slot and nothing else; dropping the handle
/// (or every copy of it) leaves the slot connected.
///
/// The signal's entry is the only owner of the slot's Status; a Connection merely watches it, so once
/// the entry is gone (removed, cleared, or the signal destroyed) every Connection to it expires and
/// disconnecting it does nothing.
struct Connection {
    struct Status {
        std::atomic<bool> disconnected{false};
    };

    Connection() = default;
    explicit Connection(std::weak_ptr<Status> status) : status_(std::move(status)) {}

    /// Marks the slot disconnected. Takes no lock, so it is safe from any thread, from inside a slot
    /// and after the signal is gone. The signal removes the entry on its next walk or connect.
    void disconnect() {
        if (const std::shared_ptr<Status> status = status_.lock()) {
            status->disconnected.store(true);
        }
    }

private:
    std::weak_ptr<Status> status_;
};

}  // namespace ytl
}  // namespace varnello
