/*
 * Cuts the incoming stream into blocks that end with a delimiter, for the reading thread of the
 * base class. Each do_read_data call hands out a buffered block if there is one and otherwise
 * reads from the socket until a delimiter arrives; what follows the delimiter waits for the next
 * call.
 */
#include <msg_asio/ReceiveHandlerDelimited.h>

#include <utility>

namespace varnello {
namespace messaging {

ReceiveHandlerDelimited::ReceiveHandlerDelimited(std::shared_ptr<Socket> socket, bool hasTopic, char delimiter,
                                                 std::size_t maxBlockSize)
    : ReceiveHandlerBase(std::move(socket), hasTopic), delimiter(delimiter), maxBlockSize_(maxBlockSize),
      receiveBuffer(std::make_shared<DelimitedBlockReader>(delimiter, maxBlockSize)) {}

// Join the threads while receiveBuffer and this override still exist; the base destructor's own
// stop would come after both are gone.
ReceiveHandlerDelimited::~ReceiveHandlerDelimited() { stop(); }

bool ReceiveHandlerDelimited::do_read_data(std::shared_ptr<std::vector<unsigned char>>& payload) {
    payload = std::make_shared<std::vector<unsigned char>>();
    while (!receiveBuffer->nextBlock(*payload)) {
        unsigned char* destination = nullptr;
        const std::size_t room = receiveBuffer->prepare(destination);
        std::size_t received = 0;
        if (readOnce(boost::asio::buffer(destination, room), receiveBuffer, "Read result : ", received) == Failure ||
            stopped) {
            if (readOutstanding()) {
                // The abandoned read may still write into the old buffer: keep it to that read.
                receiveBuffer = std::make_shared<DelimitedBlockReader>(delimiter, maxBlockSize_);
            }
            return false;
        }
        // The limit is checked per read, after the bytes are stored.
        if (receiveBuffer->commit(received) == BlockProgress::TooLarge) {
            receiveBuffer = std::make_shared<DelimitedBlockReader>(delimiter, maxBlockSize_);
            refuseBlock(maxBlockSize_);
            return false;
        }
    }
    return true;
}

}  // namespace messaging
}  // namespace varnello
