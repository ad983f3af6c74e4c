#pragma once

// Packets whose storage is used again, so that a steady stream of frames costs no allocation once
// it runs: take hands out the buffer of a released packet (emptied, its capacity kept), wrap makes
// the packet of a filled buffer, and when the packet's last holder lets go its buffer comes back
// here and its control block to the pool's own list of blocks. Subscribers see an ordinary Packet.
//
// Bounded: at most keepCount spare buffers of at most keepBytes capacity together, and as many
// control blocks; what does not fit is freed. Packets may outlive the pool: their buffers are then
// freed, and the control blocks' list lives until the last of them is gone.
//
// Threading: every member may be called from any thread (one mutex, never held while allocating or
// freeing storage); a packet may be released on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <varnello_client/IO_Client.h>

namespace varnello {
namespace client {

class PacketPool {
public:
    PacketPool(std::size_t keepCount, std::size_t keepBytes);
    ~PacketPool();
    PacketPool(const PacketPool&) = delete;
    PacketPool& operator=(const PacketPool&) = delete;

    /// An empty buffer: a released packet's, with its capacity, when one is kept.
    std::vector<std::uint8_t> take();
    /// The packet of these bytes.
    Packet wrap(std::vector<std::uint8_t>&& bytes);

    /// Spare buffers kept now.
    std::size_t spareCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace client
}  // namespace varnello
