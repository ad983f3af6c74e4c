#include <msg_asio/ReceiveHandlerBase.h>

#include <logging_manager/LoggingManager.h>

#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace varnello {
namespace messaging {

namespace {

// The ways a peer ends its side of the connection: a normal event, not a fault.
bool isDisconnect(const boost::system::error_code& error) {
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset ||
           error == boost::asio::error::broken_pipe || error == boost::asio::error::connection_aborted;
}

}  // namespace

ReceiveHandlerBase::ReceiveHandlerBase(std::shared_ptr<Socket> socket, bool hasTopic)
    : readState(std::make_shared<ReadState>()), socketMutex(readState->mutex), resultCondition(readState->condition),
      peerSocket(std::move(socket)), hasTopic(hasTopic),
      logger(LoggingManager::getInstance().getLogger("ReceiveHandler")) {}

ReceiveHandlerBase::~ReceiveHandlerBase() { ReceiveHandlerBase::stop(); }

bool ReceiveHandlerBase::start() {
    if (!stopped) {
        return false;
    }
    if (!peerSocket || !peerSocket->is_open()) {
        logger.warn("Receive handler asio was started on a closed socket.  Cannot read");
        return false;
    }
    stopped = false;
    messageQueue = std::make_unique<MessageQueue>(QUEUE_LENGTH);
    readerThread = std::make_unique<std::thread>([this] { startReading(); });
    signalThread = std::make_unique<std::thread>([this] { signalData(); });
    return true;
}

void ReceiveHandlerBase::stop() {
    if (stopped.exchange(true)) {
        return;
    }
    messageQueue->notify_exit();
    if (signalThread) {
        signalThread->join();
        signalThread.reset();
    }
    {
        // Taking the lock orders the flag before a reader that is about to wait.
        std::lock_guard<std::mutex> lock(socketMutex);
        readState->abandoned = readState->sequence;
        if (readState->outstanding && peerSocket) {
            // Ask the I/O thread to end the abandoned read, so that the socket is free for the next
            // start; the completion still owns everything it writes to.
            std::shared_ptr<Socket> socket = peerSocket;
            boost::asio::post(socket->get_executor(), [socket] {
                boost::system::error_code ignored;
                socket->cancel(ignored);
            });
        }
    }
    resultCondition.notify_all();
    if (readerThread) {
        readerThread->join();
        readerThread.reset();
    }
}

ytl::Connection ReceiveHandlerBase::connect(const DataCallback& slot) { return dataSignal.connect(slot); }

ytl::Connection ReceiveHandlerBase::connectConnectionStateChanged(const std::function<void(bool)>& slot) {
    return connectionStateSignal.connect(slot);
}

void ReceiveHandlerBase::startReading() {
    // The socket's state is the I/O thread's: a closed socket shows as a failed read.
    while (!stopped) {
        auto topic = std::make_shared<std::string>();
        if (hasTopic) {
            std::shared_ptr<std::vector<unsigned char>> topicBlock;
            if (!do_read_data(topicBlock)) {
                break;
            }
            topic->assign(topicBlock->begin(), topicBlock->end());
        }
        std::shared_ptr<std::vector<unsigned char>> payload;
        if (!do_read_data(payload)) {
            break;
        }
        messageQueue->push(Message(std::move(topic), std::move(payload)));
    }
    connectionStateSignal(false);
}

void ReceiveHandlerBase::signalData() {
    Message message;
    while (messageQueue->pop(message)) {
        dataSignal(std::string(*std::get<0>(message)), std::vector<unsigned char>(*std::get<1>(message)));
        message = Message();
    }
}

ReceiveHandlerBase::ReadStatus ReceiveHandlerBase::readOnce(const boost::asio::mutable_buffer& buffer,
                                                            std::shared_ptr<void> keepAlive, const char* errorPrefix,
                                                            std::size_t& transferred) {
    std::unique_lock<std::mutex> lock(socketMutex);
    ReadState& state = *readState;
    if (stopped) {
        return Failure;
    }
    state.lastResult.reset();
    const std::uint64_t sequence = ++state.sequence;
    state.outstanding = true;
    // Posted, not started here: the socket belongs to its I/O thread. A cancel that a stop posts
    // later runs after this read has started, so it always finds it.
    boost::asio::post(peerSocket->get_executor(), [shared = readState, socket = peerSocket, buffer,
                                                   keepAlive = std::move(keepAlive), sequence]() mutable {
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            if (sequence <= shared->abandoned) {
                // Given up by a stop before it started: bytes that came since are the next read's.
                if (shared->sequence == sequence) {
                    shared->outstanding = false;
                }
                return;
            }
        }
        socket->async_read_some(buffer, [shared, keepAlive = std::move(keepAlive),
                                         sequence](const boost::system::error_code& error, std::size_t count) {
            {
                std::lock_guard<std::mutex> guard(shared->mutex);
                // A cancelled read may complete after a newer one was asked for: only the awaited
                // read's completion counts.
                if (shared->sequence == sequence) {
                    shared->outstanding = false;
                    shared->lastResult = error;
                    shared->transferred = count;
                }
            }
            shared->condition.notify_all();
        });
    });
    state.condition.wait(lock, [&] { return state.lastResult.has_value() || stopped; });
    if (!state.lastResult || stopped) {
        return Failure;  // the stop's own cancellation is no error worth printing
    }
    const boost::system::error_code result = *state.lastResult;
    transferred = state.transferred;
    lock.unlock();
    if (result) {
        if (isDisconnect(result)) {
            logger.debugStream() << errorPrefix << result.message();
        } else {
            logger.warnStream() << errorPrefix << result.message();
        }
        return Failure;
    }
    return Success;
}

bool ReceiveHandlerBase::readOutstanding() {
    std::lock_guard<std::mutex> lock(socketMutex);
    return readState->outstanding;
}

void ReceiveHandlerBase::refuseBlock(std::size_t maxBlockSize) {
    logger.warnStream() << "Receive handler: a block longer than " << maxBlockSize
                        << " bytes was refused; closing the connection";
    std::shared_ptr<Socket> socket = peerSocket;
    boost::asio::post(socket->get_executor(), [socket] {
        boost::system::error_code ignored;
        socket->shutdown(Socket::shutdown_both, ignored);
    });
}

}  // namespace messaging
}  // namespace varnello
