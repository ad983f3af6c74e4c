#pragma once

// The input side of a sensor parser: the packets of every sensor the parser knows
// (SensorParser::SensorType::All), from a live sensor manager or from a player's recorded
// sources, delivered into that sensor's parser slot. Used by the raw data pipeline and by the
// stand-alone sensor application.
//
// Live, the sensor manager's clients call the slots on their own delivery threads (the manager
// keeps the connections). Replayed, each sensor gets a ReplayQueue of its own between the
// player's source signal and the slot: the player's thread only pushes, the queue's worker copies
// the packet and delivers it. A caller may wrap each delivery (a lock, an observer, its own error
// handling) with a Deliver function.
//
// Threading: wire, open, close and disconnect from one thread at a time, the owner's; drain from
// any thread (the player's, at a loop back), which close and disconnect end at once; close and
// disconnect wait for a delivery in progress, and afterwards nothing more reaches a slot until
// open (disconnect: until the next wiring). Failure: a delivery that throws costs its packet only
// (ReplayQueue logs it); getSlot's errors for a name leave wire.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <logging_manager/Logger.h>
#include <sensor_pipeline/ReplayQueue.h>
#include <sensor_pipeline/SensorParser.h>
#include <ytl/ScopedConnection.h>

namespace varnello {

class SensorManager;

namespace data_recorder {
class RawDataPlayer;
}

namespace modules {

class PacketSource {
public:
    /// Hands one packet of the named sensor to its parser slot; the default calls the slot.
    using Deliver =
        std::function<void(const std::string& name, const SensorParser::Slot& slot, const client::Packet& packet)>;

    PacketSource() = default;
    ~PacketSource();
    PacketSource(const PacketSource&) = delete;
    PacketSource& operator=(const PacketSource&) = delete;

    /// Connects every sensor of the parser to the sensor manager's client of that name.
    static void wireLive(SensorParser& parser, SensorManager& manager);

    /// Drops an earlier replay wiring, then gives every sensor of the parser a queue fed by the
    /// player's source of that name. The queues warn about the packets they drop when `warnDrops`.
    void wireReplay(SensorParser& parser, data_recorder::RawDataPlayer& player, const Logger& logger,
                    Deliver deliver = {}, bool warnDrops = true);

    /// Lets the queues deliver again after close.
    void open();
    /// The queues deliver nothing more (what waits is dropped); the wiring stays.
    void close();
    /// The player's signals disconnected and the queues closed and ended.
    void disconnect();

    /// Waits, at most `limit` in all, until every replay queue has delivered what was pushed into
    /// it before the call, or was closed. False when the limit ran out first or a queue had failed.
    bool drain(std::chrono::milliseconds limit, const Logger& logger);

private:
    using Queues = std::vector<std::shared_ptr<sensor_manager::ReplayQueue>>;
    Queues snapshot();

    std::mutex queuesMutex_;  // a leaf: guards queues_ against drain's reading on another thread
    Queues queues_;
    // After the queues: the player's slots push into them.
    ytl::ScopedConnections connections_;
};

}  // namespace modules
}  // namespace varnello
