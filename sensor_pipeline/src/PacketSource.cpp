/*
 * Connects packet sources to the parser's slots, directly for live sensors and through one queue
 * per sensor for a replay. The queues are made by wireReplay, and open and close act on whichever
 * set is current. The mutex guards only the list of queues: calls that may wait run on a copy of
 * it, outside the lock.
 */
#include <sensor_pipeline/PacketSource.h>

#include <exception>
#include <utility>

#include <data_recorder/RawDataPlayer.h>
#include <sensor_manager/SensorManager.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace modules {

PacketSource::~PacketSource() { disconnect(); }

void PacketSource::wireLive(SensorParser& parser, SensorManager& manager) {
    for (const std::string& name : parser.getSensorNames(SensorParser::SensorType::All)) {
        manager.connect(fromUtf8(name), parser.getSlot(name));
    }
}

void PacketSource::wireReplay(SensorParser& parser, data_recorder::RawDataPlayer& player, const Logger& logger,
                              Deliver deliver, bool warnDrops) {
    // Drops any earlier wiring first, so wiring again does not deliver a packet twice.
    disconnect();
    const std::vector<std::string> names = parser.getSensorNames(SensorParser::SensorType::All);
    Queues queues;
    queues.reserve(names.size());
    for (const std::string& name : names) {
        SensorParser::Slot slot = parser.getSlot(name);
        sensor_manager::ReplayQueue::Deliver toParser;
        // A given deliver function receives the slot and decides when to call it; otherwise
        // packets go straight into the slot.
        if (deliver) {
            toParser = [deliver, name, slot](const client::Packet& packet) { deliver(name, slot, packet); };
        } else {
            toParser = std::move(slot);
        }
        auto queue = std::make_shared<sensor_manager::ReplayQueue>(name, std::move(toParser), logger, warnDrops);
        queues.push_back(queue);
        // The slot holds the queue: an emission still running when the wiring is dropped pushes
        // into a closed queue, which delivers nothing.
        connections_ += player.sourceSignals[fromUtf8(name)].connect(
            [queue](const sensor_manager::ReplayQueue::Buffer& buffer) { queue->push(buffer); });
    }
    std::lock_guard<std::mutex> lock(queuesMutex_);
    queues_ = std::move(queues);
}

// The copied pointers keep the queues alive even if disconnect clears the list meanwhile.
PacketSource::Queues PacketSource::snapshot() {
    std::lock_guard<std::mutex> lock(queuesMutex_);
    return queues_;
}

void PacketSource::open() {
    for (const std::shared_ptr<sensor_manager::ReplayQueue>& queue : snapshot()) {
        queue->open();
    }
}

void PacketSource::close() {
    for (const std::shared_ptr<sensor_manager::ReplayQueue>& queue : snapshot()) {
        queue->close();
    }
}

void PacketSource::disconnect() {
    // Cut first, so no new emission reaches a queue while it is being closed.
    connections_.disconnectAll();
    close();
    std::lock_guard<std::mutex> lock(queuesMutex_);
    queues_.clear();
}

bool PacketSource::drain(std::chrono::milliseconds limit, const Logger& logger) {
    // One deadline for all queues: three slow queues share the limit rather than getting it three
    // times.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const Queues queues = snapshot();
    std::vector<std::uint64_t> marks;
    marks.reserve(queues.size());
    try {
        for (const std::shared_ptr<sensor_manager::ReplayQueue>& queue : queues) {
            // All marks are set before the first wait, so time spent waiting on one queue does not
            // push back the marks of the others.
            marks.push_back(queue->mark());
        }
    } catch (const std::exception& error) {
        logger.errorStream() << "A replay queue refused its marker: " << error.what();
        return false;  // a failed queue delivers nothing more: there is nothing to wait for
    }
    bool drained = true;
    for (std::size_t i = 0; i < queues.size(); ++i) {
        // The wait stands left of the && so that it runs for every queue; the other way round, one
        // queue that timed out would skip the rest.
        drained = queues[i]->waitForMark(marks[i], deadline) && drained;
    }
    return drained;
}

}  // namespace modules
}  // namespace varnello
