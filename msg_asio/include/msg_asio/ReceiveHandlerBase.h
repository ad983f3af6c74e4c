#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

#include <logging_manager/Logger.h>
#include <sync/BlockingQueue.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace messaging {

/// Reads the messages arriving on one connected socket and hands them to its subscribers.
///
/// Threads: a reader thread cuts the stream into messages and a signal thread delivers them. The
/// socket is touched only on the owner's I/O thread: when the bytes received hold no complete
/// block, the reader posts one read of what the socket has (up to 64 KiB) to the I/O thread and
/// waits for its completion on a condition variable, so that `stop` can end the wait at any time;
/// every block the read completed is then cut without another hand-off. Between the two threads a
/// queue holds at most 10 messages; when the slots are slower than the peer the oldest are dropped.
/// Data slots run on the signal thread, connection-state slots (false, when reading ends) on the
/// reader thread; `stop` joins both threads, so it must not be called from those slots. A stop
/// cancels the pending read on the I/O thread and logs nothing for that cancellation; a read that
/// the I/O thread had not started yet is not started at all (started after a new start, it would
/// take the bytes meant for the new start's read, which would wait for them in vain). Nothing is
/// printed: a peer that closes the connection is a debug line of the "ReceiveHandler" logger, any
/// other failed read a warning, so that the console sink writes every line whole.
///
/// Lifetime: a pending read holds its own result state, the socket and the buffer it fills, so
/// the handler may be destroyed while a read is outstanding; the completion then finds no one
/// waiting and only releases what it held. A read that never ran (its I/O context stopped) is
/// released with the context.
class ReceiveHandlerBase {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using DataCallback = std::function<void(std::string, std::vector<unsigned char>)>;
    using Message = std::tuple<std::shared_ptr<const std::string>, std::shared_ptr<const std::vector<unsigned char>>>;
    using MessageQueue = sync::BlockingQueue<std::queue<Message>>;

    enum ReadStatus { Success = 0, Failure = 1 };

    /// Messages waiting between the reader and the signal thread.
    static constexpr std::uint64_t QUEUE_LENGTH = 10;

    ReceiveHandlerBase(std::shared_ptr<Socket> socket, bool hasTopic);
    ReceiveHandlerBase(const ReceiveHandlerBase&) = delete;
    ReceiveHandlerBase& operator=(const ReceiveHandlerBase&) = delete;
    /// Stops (joins both threads).
    virtual ~ReceiveHandlerBase();

    /// Starts both threads with a new queue; false when already running or the socket is closed.
    virtual bool start();
    /// Ends reading and joins both threads; nothing when already stopped.
    virtual void stop();

    ytl::Connection connect(const DataCallback& slot);
    ytl::Connection connectConnectionStateChanged(const std::function<void(bool)>& slot);

protected:
    /// The result of the reads of one handler; shared with every pending completion.
    struct ReadState {
        std::mutex mutex;
        std::condition_variable condition;
        boost::optional<boost::system::error_code> lastResult;
        std::size_t transferred = 0;
        std::uint64_t sequence = 0;   ///< the read whose result is awaited
        std::uint64_t abandoned = 0;  ///< reads up to this one were given up by a stop
        bool outstanding = false;     ///< the awaited read is still pending on the socket
    };

    /// Body of the reader thread.
    void startReading();
    /// Body of the signal thread.
    void signalData();

    /// Posts one read of what the socket has into `buffer` to the I/O thread and waits for it.
    /// `keepAlive` owns the buffer's memory and is held by the pending read. A failed read logs
    /// `errorPrefix` and the error (see the class comment); a stop returns Failure without a line.
    ReadStatus readOnce(const boost::asio::mutable_buffer& buffer, std::shared_ptr<void> keepAlive,
                        const char* errorPrefix, std::size_t& transferred);
    /// True while an abandoned read may still write into its buffer.
    bool readOutstanding();
    /// Reports a block beyond the reader's maximum and has the I/O thread shut the connection down.
    void refuseBlock(std::size_t maxBlockSize);

    std::shared_ptr<ReadState> readState;
    /// Guards the read state: held while a read is requested and while a completion records its
    /// result, released while the reader waits.
    std::mutex& socketMutex;
    std::condition_variable& resultCondition;
    std::shared_ptr<Socket> peerSocket;
    std::atomic<bool> stopped{true};
    const bool hasTopic;
    std::unique_ptr<MessageQueue> messageQueue;
    std::unique_ptr<std::thread> readerThread;
    std::unique_ptr<std::thread> signalThread;
    ytl::Signal<std::string, std::vector<unsigned char>> dataSignal;
    ytl::Signal<bool> connectionStateSignal;
    Logger logger;

private:
    /// Reads one block into `payload`; false when the stream failed or the handler stopped.
    virtual bool do_read_data(std::shared_ptr<std::vector<unsigned char>>& payload) = 0;
};

}  // namespace messaging
}  // namespace varnello
