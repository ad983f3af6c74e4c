#include <varnello_client/PacketHeader.h>

#include <algorithm>

#include <logging_manager/LoggingManager.h>

namespace varnello {
namespace client {

namespace {

// One logger for every client's bad signatures, fetched on the first failure; a function-local
// static is initialised once even when threads race for it.
const Logger& packetHeaderLogger() {
    static const Logger logger = LoggingManager::getInstance().getLogger("DataPacket01");
    return logger;
}

}  // namespace

PacketHeader PacketHeader::from(const std::uint8_t* data) {
    PacketHeader header;
    std::copy(data, data + kSize, header.bytes.begin());
    return header;
}

PacketHeader PacketHeader::make(std::uint32_t frameSize, std::uint8_t packetType) {
    PacketHeader header;
    for (std::size_t i = 0; i < 4; ++i) {
        header.bytes[i] = static_cast<std::uint8_t>(kSignature >> (24 - 8 * i));
        header.bytes[4 + i] = static_cast<std::uint8_t>(frameSize >> (24 - 8 * i));
    }
    header.bytes[kTypeOffset] = packetType;
    return header;
}

bool validateHeader(const PacketHeader& header) {
    if (header.signature() == PacketHeader::kSignature) {
        return true;
    }
    const std::uint32_t littleEndian = std::uint32_t{header.bytes[0]} | (std::uint32_t{header.bytes[1]} << 8) |
                                       (std::uint32_t{header.bytes[2]} << 16) | (std::uint32_t{header.bytes[3]} << 24);
    packetHeaderLogger().errorStream() << "Invalid header signature: " << std::hex << std::showbase << littleEndian;
    return false;
}

}  // namespace client
}  // namespace varnello
