/*
 * Cuts the incoming stream into length-prefixed blocks for the reading thread of the base class.
 * Each do_read_data call lends the reader's memory to one socket read after another until a block
 * is whole; bytes received beyond it stay in the reader for the next call.
 */
#include <msg_asio/ReceiveHandlerAsio.h>

#include <utility>

namespace varnello {
namespace messaging {

ReceiveHandlerAsio::ReceiveHandlerAsio(std::shared_ptr<Socket> socket, bool hasTopic, std::size_t maxBlockSize)
    : ReceiveHandlerBase(std::move(socket), hasTopic), maxBlockSize_(maxBlockSize),
      reader_(std::make_shared<LengthPrefixedBlockReader>(maxBlockSize)) {}

// The threads read through this object's reader: stop them before it goes.
ReceiveHandlerAsio::~ReceiveHandlerAsio() { stop(); }

bool ReceiveHandlerAsio::do_read_data(std::shared_ptr<std::vector<unsigned char>>& payload) {
    // Ask the reader before the socket: one read may have brought topic and payload together, and
    // waiting for more bytes would hold back a block already here.
    for (BlockProgress progress = reader_->progress();;) {
        switch (progress) {
        case BlockProgress::BlockReady:
            payload = std::make_shared<std::vector<unsigned char>>(reader_->takeBlock());
            return true;
        case BlockProgress::TooLarge:
            // Returning false also ends the base's reading loop, so no later bytes are taken for a
            // new length field.
            reader_->reset();
            refuseBlock(maxBlockSize_);
            return false;
        case BlockProgress::NeedMore:
            break;
        }
        unsigned char* destination = nullptr;
        const std::size_t room = reader_->prepare(destination);
        std::size_t received = 0;
        if (readOnce(boost::asio::buffer(destination, room), reader_, "Error reading data: ", received) == Failure ||
            stopped) {
            // Nothing partial survives a failure; an abandoned read keeps the old reader's memory.
            reader_ = std::make_shared<LengthPrefixedBlockReader>(maxBlockSize_);
            return false;
        }
        progress = reader_->commit(received);
    }
}

}  // namespace messaging
}  // namespace varnello
