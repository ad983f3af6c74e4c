#pragma once

#include <atomic>
#include <memory>

namespace varnello {
namespace ytl {

/// Handle to one slot of a Signal. It can disconnect that slot and nothing else; dropping the handle
/// (or every copy of it) leaves the slot connected.
///
/// The Status lives in the signal's entry of the slot; a Connection merely watches it, so once the
/// entry is gone (removed or cleared and no emission walking it any more, or the signal destroyed)
/// every Connection to it expires and disconnecting it does nothing.
struct Connection {
    struct Status {
        std::atomic<bool> disconnected{false};
    };

    Connection() = default;
    explicit Connection(std::weak_ptr<Status> status) : status_(std::move(status)) {}

    /// Marks the slot disconnected. Takes no lock and never waits, so it is safe from any thread, from
    /// inside a slot and after the signal is gone; an emission already running on another thread may
    /// still be in the slot (Signal says what is guaranteed). The signal removes the entry on its next
    /// walk or connect.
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
