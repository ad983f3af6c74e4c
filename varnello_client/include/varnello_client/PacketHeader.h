#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnello {
namespace client {

/// The 20-byte header that opens every frame of the sensor TCP stream: signature (bytes 0-3) and
/// size of the whole frame, header included (bytes 4-7), both big-endian; bytes 8-18 are carried
/// unchanged; byte 19 is the packet type. A plain value; any thread.
struct PacketHeader {
    static constexpr std::size_t kSize = 20;
    static constexpr std::uint32_t kSignature = 0x75BD7E97U;
    static constexpr std::size_t kTypeOffset = 19;

    std::array<std::uint8_t, kSize> bytes{};

    /// The first 20 bytes at data (the caller has checked there are that many).
    static PacketHeader from(const std::uint8_t* data);
    /// A header with the right signature, the size and the packet type; bytes 8-18 zero.
    static PacketHeader make(std::uint32_t frameSize, std::uint8_t packetType);

    std::uint32_t signature() const { return readBigEndian(0); }
    std::uint32_t size() const { return readBigEndian(4); }
    std::uint8_t packetType() const { return bytes[kTypeOffset]; }

private:
    std::uint32_t readBigEndian(std::size_t offset) const {
        return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
               (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
    }
};

/// True when the signature is right. Otherwise writes one error line to the logger "DataPacket01"
/// (the signature as a little-endian number in hexadecimal) and returns false. Any thread.
bool validateHeader(const PacketHeader& header);

}  // namespace client
}  // namespace varnello
