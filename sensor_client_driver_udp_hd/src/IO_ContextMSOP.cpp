/*
 * Receives the sensor's data packets and hands them to the client in order of their packet time.
 * The process method drops or refuses unsuitable datagrams, then moves the buffer into
 * packetsByTime, a sorted window that deliverInOrder empties through producePacket once it is
 * full. Nothing is taken until the DIFOP side has set sensorConnected and admitted a source.
 */
#include <udp_hd/IO_Context.h>

#include <algorithm>

#include <logging_manager/LoggingManager.h>

#include <udp_hd/UdpHDLidarClient.h>
#include <udp_hd/UdpHdPacketParser.h>

namespace varnello {
namespace client {

namespace {

using namespace udp_hd;

constexpr std::int64_t SLOW_INTERVAL_NS = 300'000'000;
constexpr std::int64_t MINIMUM_INTERVAL_NS = 600'000;

}  // namespace

// The parser's clock refers to the owner, so the client must outlive this context. packetsByTime
// must be declared before insertHint, which is initialised from it.
IO_Context_MSOP::IO_Context_MSOP(UdpHDLidarClient& owner, boost::asio::io_context& io)
    : IO_Context(owner, io), LoggedComponent("UDP HD Driver MSOP"),
      parser(std::make_unique<UdpHdPacketParser>(owner.parameters(), owner.deviceInfo(),
                                                 [&owner] { return owner.now(); })),
      insertHint(packetsByTime.end()) {}

IO_Context_MSOP::~IO_Context_MSOP() = default;

void IO_Context_MSOP::open(const std::string& host, std::uint32_t localPort, const std::string& groupIp) {
    IO_Context::open(host, localPort, groupIp);
    std::string name = "UDP HD Driver MSOP [" + host + "]";
    if (!groupIp.empty()) {
        name += " grp [" + groupIp + "]";
    }
    setLogger(LoggingManager::getInstance().getLogger(name));
    lastDeliveredTime = -1;
    insertHint = packetsByTime.end();
    parser->initPacketProcessing(client->parameters());
}

bool IO_Context_MSOP::process(std::size_t bytes) {
    const std::int64_t now = client->now();
    const std::int64_t interval = now - parser->lastArrival().exchange(now);
    if (interval >= SLOW_INTERVAL_NS) {
        logger.debugStream() << "Packet interval is too much: " << interval / 1'000'000 << "ms";
    }
    if (bytes < MSOP_SIZE || receiveBuffer.size() < MSOP_SIZE) {
        logger.errorStream() << "Wrong packet size";
        return false;
    }
    if (!client->sensorConnected) {
        return true;
    }
    boost::asio::ip::address source;
    if (client->admittedSource(source) && source != endpoint.address()) {
        // Only the address is compared, not the port. Returning true drops the packet, whereas
        // false would stop the session.
        client->countForeignPacket();  // not the admitted sensor's data
        return true;
    }
    if (!blockFlagsValid(receiveBuffer.data())) {
        logger.errorStream() << "Packet block structure mismatch";
        return false;
    }
    if (!parser->selectModel(receiveBuffer)) {
        return false;
    }
    receiveBuffer.resize(MSOP_SIZE);
    deliverInOrder();
    // The old buffer has gone into the window, so the next datagram needs a fresh one of full
    // size.
    receiveBuffer = client->takeBuffer();
    receiveBuffer.resize(MSOP_SIZE);
    return true;
}

void IO_Context_MSOP::deliverInOrder() {
    const std::int64_t key = packetTime_(receiveBuffer.data());
    const std::size_t before = packetsByTime.size();
    insertHint = packetsByTime.emplace_hint(insertHint, key, std::move(receiveBuffer));
    // A packet with a time already in the window adds no entry and is dropped. After a real
    // insertion the hint moves past it, where the next packet in order belongs.
    if (packetsByTime.size() != before) {
        ++insertHint;
    }
    if (packetsByTime.size() < WINDOW) {
        return;
    }
    auto position = packetsByTime.begin();
    if (lastDeliveredTime != -1) {
        // Packets no newer than the last delivered one came too late and are skipped. If that
        // holds for the whole window, time has jumped back and delivery starts afresh.
        position = packetsByTime.upper_bound(lastDeliveredTime);
        if (position == packetsByTime.end()) {
            lastDeliveredTime = -1;
            position = packetsByTime.begin();
            logger.debugStream() << "The packet sequence is broken [1]";
        }
    }
    std::int64_t interval = -1;
    bool gap = false;
    for (; position != packetsByTime.end(); ++position) {
        // A gap is a step over ten times the previous one, with a floor: steps of 100,000 still
        // allow 6,000,000. Packets beyond the gap are discarded with the window.
        if (interval != -1 && position->first - lastDeliveredTime > 10 * std::max(interval, MINIMUM_INTERVAL_NS)) {
            gap = true;
            break;
        }
        if (lastDeliveredTime != -1) {
            interval = position->first - lastDeliveredTime;
        }
        lastDeliveredTime = position->first;
        client->producePacket(std::move(position->second));
    }
    if (gap) {
        // Logs the first break and then one in a hundred.
        if (sequenceBreaks++ % 100 == 0) {
            const auto rest = static_cast<std::size_t>(std::distance(position, packetsByTime.end()));
            if (rest == packetsByTime.size() / 2) {
                logger.warnStream() << "The packet sequence is broken [2] check for two sensors on same IP";
            } else {
                logger.debugStream() << "The packet sequence is broken [2] could be a configuration error";
            }
        }
    }
    packetsByTime.clear();
    insertHint = packetsByTime.end();
}

}  // namespace client
}  // namespace varnello
