#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <msg_asio/BlockReaders.h>
#include <msg_asio/ReceiveHandlerBase.h>

namespace varnello {
namespace messaging {

/// Reads length-prefixed blocks. Each read takes what the socket has (at most 64 KiB) and every
/// block it completed is cut from the buffer; memory grows as the bytes arrive, and a declared
/// length above the maximum shuts the connection down. A failure or stop forgets what was buffered.
class ReceiveHandlerAsio : public ReceiveHandlerBase {
public:
    ReceiveHandlerAsio(std::shared_ptr<Socket> socket, bool hasTopic,
                       std::size_t maxBlockSize = DEFAULT_MAX_BLOCK_SIZE);
    ~ReceiveHandlerAsio() override;

private:
    bool do_read_data(std::shared_ptr<std::vector<unsigned char>>& payload) override;

    const std::size_t maxBlockSize_;
    /// Shared with a pending read, which writes into it.
    std::shared_ptr<LengthPrefixedBlockReader> reader_;
};

}  // namespace messaging
}  // namespace varnello
