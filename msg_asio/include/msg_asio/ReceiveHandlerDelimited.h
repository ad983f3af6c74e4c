#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <msg_asio/BlockReaders.h>
#include <msg_asio/ReceiveHandlerBase.h>

namespace varnello {
namespace messaging {

/// Reads blocks ending with the delimiter byte (included in the block). Bytes after a delimiter
/// stay buffered, also across stop and start; a run of more than the maximum without a delimiter
/// shuts the connection down.
class ReceiveHandlerDelimited : public ReceiveHandlerBase {
public:
    ReceiveHandlerDelimited(std::shared_ptr<Socket> socket, bool hasTopic, char delimiter,
                            std::size_t maxBlockSize = DEFAULT_MAX_BLOCK_SIZE);
    ~ReceiveHandlerDelimited() override;

private:
    bool do_read_data(std::shared_ptr<std::vector<unsigned char>>& payload) override;

    const char delimiter;
    const std::size_t maxBlockSize_;
    /// The receive buffer; shared with a pending read, which writes into it.
    std::shared_ptr<DelimitedBlockReader> receiveBuffer;
};

}  // namespace messaging
}  // namespace varnello
