#include <sensor_pipeline/ReplayQueue.h>

#include <exception>
#include <utility>

namespace varnello {
namespace sensor_manager {

ReplayQueue::ReplayQueue(std::string sensor, Deliver deliver, const Logger& logger, bool warnDrops)
    : sensor_(std::move(sensor)), deliver_(std::move(deliver)), logger_(logger), warnDrops_(warnDrops) {
    connections_ += queue_.connect([this](const Buffer& buffer) { this->deliver(buffer); });
    connections_ += queue_.connectOverflow([this] {
        const std::uint64_t count = ++dropped_;
        if (warnDrops_ && count % 100 == 1) {
            logger_.warnStream() << "Replay queue of sensor '" << sensor_ << "' is full: dropped its oldest packet ("
                                 << count << " dropped so far)";
        }
    });
}

ReplayQueue::~ReplayQueue() = default;

void ReplayQueue::push(const Buffer& buffer) {
    if (buffer) {
        queue_(buffer);
    }
}

void ReplayQueue::open() {
    {
        std::lock_guard<std::mutex> lock(gate_);
        open_ = true;
    }
    std::lock_guard<std::mutex> lock(marksMutex_);
    closed_ = false;
}

void ReplayQueue::close() {
    {
        std::lock_guard<std::mutex> lock(gate_);
        open_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(marksMutex_);
        closed_ = true;
    }
    markReached_.notify_all();
}

std::uint64_t ReplayQueue::mark() {
    std::uint64_t mark = 0;
    {
        std::lock_guard<std::mutex> lock(marksMutex_);
        mark = ++marksPushed_;
    }
    // A null buffer is the marker: push() never queues one, so the worker tells them apart. Pushed
    // last, it is never the oldest one dropped by the bound while the caller waits.
    queue_(Buffer());
    return mark;
}

bool ReplayQueue::waitForMark(std::uint64_t mark, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(marksMutex_);
    return markReached_.wait_until(lock, deadline, [&] { return marksReached_ >= mark || closed_; });
}

// The parser takes its own byte type; the copy is made here, on the worker, not on the player's
// thread that paces the replay, as bytes of that type, which the library copies in one block.
void ReplayQueue::deliver(const Buffer& buffer) {
    if (!buffer) {
        {
            std::lock_guard<std::mutex> lock(marksMutex_);
            ++marksReached_;
        }
        markReached_.notify_all();
        return;
    }
    std::lock_guard<std::mutex> lock(gate_);
    if (!open_) {
        return;
    }
    try {
        const auto* const first = reinterpret_cast<const std::uint8_t*>(buffer->data());
        deliver_(std::make_shared<const std::vector<std::uint8_t>>(first, first + buffer->size()));
    } catch (const std::exception& error) {
        logger_.errorStream() << "Packet of sensor '" << sensor_ << "' dropped: " << error.what();
    } catch (...) {
        logger_.errorStream() << "Packet of sensor '" << sensor_ << "' dropped: unknown exception";
    }
}

}  // namespace sensor_manager
}  // namespace varnello
