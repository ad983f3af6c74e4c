#include <sensor_pipeline/PacketSource.h>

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
    disconnect();
    const std::vector<std::string> names = parser.getSensorNames(SensorParser::SensorType::All);
    queues_.reserve(names.size());
    for (const std::string& name : names) {
        SensorParser::Slot slot = parser.getSlot(name);
        sensor_manager::ReplayQueue::Deliver toParser;
        if (deliver) {
            toParser = [deliver, name, slot](const client::Packet& packet) { deliver(name, slot, packet); };
        } else {
            toParser = std::move(slot);
        }
        auto queue = std::make_shared<sensor_manager::ReplayQueue>(name, std::move(toParser), logger, warnDrops);
        queues_.push_back(queue);
        // The slot holds the queue: an emission still running when the wiring is dropped pushes
        // into a closed queue, which delivers nothing.
        connections_ += player.sourceSignals[fromUtf8(name)].connect(
            [queue](const sensor_manager::ReplayQueue::Buffer& buffer) { queue->push(buffer); });
    }
}

void PacketSource::open() {
    for (const std::shared_ptr<sensor_manager::ReplayQueue>& queue : queues_) {
        queue->open();
    }
}

void PacketSource::close() {
    for (const std::shared_ptr<sensor_manager::ReplayQueue>& queue : queues_) {
        queue->close();
    }
}

void PacketSource::disconnect() {
    connections_.disconnectAll();
    close();
    queues_.clear();
}

}  // namespace modules
}  // namespace varnello
