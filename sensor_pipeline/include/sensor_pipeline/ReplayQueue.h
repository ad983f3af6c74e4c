#pragma once

// One replayed sensor's queue between the player and the sensor parser: the player's thread pushes
// each recorded buffer and returns at once; the queue's worker hands the buffers, in order, to the
// parser's input. Holds 100 buffers; a push beyond that drops the oldest waiting buffer, which is
// counted and, unless the owner counts drops silently, warned about (the first drop and every 100th
// after it).
//
// Threading: push from one thread (the player's), delivery on the queue's own worker. close()
// waits for a delivery in progress and makes the worker discard what is still queued, so that once
// it returns the parser receives nothing more from this queue; open() lets deliveries through
// again. A delivery that throws is logged and costs that buffer only: the worker goes on.
//
// Marks: mark() queues a marker behind what was pushed so far; waitForMark() returns once the
// worker has reached it (every earlier buffer delivered, or discarded while closed), once the
// queue is closed, or at the deadline. The owner uses it to let a queue run dry before it moves
// the clock that the deliveries stamp their packets on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <logging_manager/Logger.h>
#include <varnello_client/IO_Client.h>
#include <ytl/Async.h>
#include <ytl/ScopedConnection.h>

namespace varnello {
namespace sensor_manager {

class ReplayQueue {
public:
    using Buffer = std::shared_ptr<std::vector<char>>;
    using Deliver = std::function<void(const client::Packet&)>;

    static constexpr std::uint64_t CAPACITY = 100;

    ReplayQueue(std::string sensor, Deliver deliver, const Logger& logger, bool warnDrops = true);
    ~ReplayQueue();
    ReplayQueue(const ReplayQueue&) = delete;
    ReplayQueue& operator=(const ReplayQueue&) = delete;

    void push(const Buffer& buffer);
    void open();
    void close();
    std::uint64_t dropped() const { return dropped_.load(); }

    /// Throws when the queue's worker has failed (it takes nothing any more).
    std::uint64_t mark();
    /// False only when the deadline passed before the mark was reached or the queue closed.
    bool waitForMark(std::uint64_t mark, std::chrono::steady_clock::time_point deadline);

private:
    void deliver(const Buffer& buffer);

    const std::string sensor_;
    const Deliver deliver_;
    const Logger logger_;
    std::mutex gate_;  // held by the worker while it delivers; close() takes it to wait for that
    bool open_ = true;
    const bool warnDrops_;
    std::atomic<std::uint64_t> dropped_{0};
    std::mutex marksMutex_;  // a leaf: guards the mark counters and closed_
    std::condition_variable markReached_;
    std::uint64_t marksPushed_ = 0;
    std::uint64_t marksReached_ = 0;
    bool closed_ = false;
    ytl::Async<Buffer> queue_{CAPACITY};
    ytl::ScopedConnections connections_;  // last: into the worker, before what it uses goes
};

}  // namespace sensor_manager
}  // namespace varnello
