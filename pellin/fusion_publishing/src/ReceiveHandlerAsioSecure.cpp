#include <pellin/fusion_publishing/ReceiveHandlerAsioSecure.h>

#include <utility>

namespace varnello {
namespace pellin_asio {

ReceiveHandlerAsioSecure::ReceiveHandlerAsioSecure(std::shared_ptr<Socket> socket, bool hasTopic)
    : ReceiveHandlerBase(std::move(socket), hasTopic),
      buffer_(std::make_shared<std::vector<unsigned char>>(BUFFER_SIZE)) {}

// The reader thread reads into this object's buffer: stop it before the buffer goes.
ReceiveHandlerAsioSecure::~ReceiveHandlerAsioSecure() { stop(); }

bool ReceiveHandlerAsioSecure::do_read_data(std::shared_ptr<std::vector<unsigned char>>& /*payload*/) {
    std::size_t received = 0;
    while (!stopped) {
        if (readOnce(boost::asio::buffer(buffer_->data(), buffer_->size()), buffer_, "at async_read ", received) ==
            Failure) {
            break;
        }
    }
    // An abandoned read may still write into the old buffer, which it holds; the next start reads
    // into a fresh one.
    buffer_ = std::make_shared<std::vector<unsigned char>>(BUFFER_SIZE);
    return false;
}

}  // namespace pellin_asio
}  // namespace varnello
