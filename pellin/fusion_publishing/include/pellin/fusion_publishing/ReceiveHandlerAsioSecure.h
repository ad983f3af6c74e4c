#pragma once

#include <memory>
#include <vector>

#include <msg_asio/ReceiveHandlerBase.h>

namespace varnello {
namespace pellin_asio {

/// The input side of a publisher client: clients only listen, so whatever they send is read in
/// 1 KiB pieces and discarded until the stream ends or fails. The end is then reported on the
/// connection-state signal (false), so the server drops the client at once instead of at its
/// next failed send. Threads and lifetime as ReceiveHandlerBase.
class ReceiveHandlerAsioSecure : public messaging::ReceiveHandlerBase {
public:
    static constexpr std::size_t BUFFER_SIZE = 1024;

    ReceiveHandlerAsioSecure(std::shared_ptr<Socket> socket, bool hasTopic);
    ~ReceiveHandlerAsioSecure() override;

private:
    /// Reads and discards until end of stream, an error or a stop; never yields a message.
    bool do_read_data(std::shared_ptr<std::vector<unsigned char>>& payload) override;

    /// Shared with a pending read, which writes into it.
    std::shared_ptr<std::vector<unsigned char>> buffer_;
};

}  // namespace pellin_asio
}  // namespace varnello
