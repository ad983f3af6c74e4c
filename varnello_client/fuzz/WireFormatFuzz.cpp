// Any bytes through every decoder of our wire format: either DecodeError or a value that encodes
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fuzz/FuzzSupport.h>
#include <varnello_client/WireFormat.h>

namespace wire = varnello::client::wire;

namespace {

template <typename Decode, typename Encode>
void roundTrip(const std::uint8_t* data, std::size_t size, Decode decode, Encode encode, const char* what) {
    try {
        const auto value = decode(data, size);
        const std::vector<std::uint8_t> again = encode(value);
        fuzz::check(again.size() == size && std::equal(again.begin(), again.end(), data), what);
    } catch (const wire::DecodeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    roundTrip(data, size, wire::decodeLoginRequest, wire::encodeLoginRequest, "login request encodes back");
    roundTrip(data, size, wire::decodeLoginReply, wire::encodeLoginReply, "login reply encodes back");
    try {
        wire::decodeDeviceQuery(data, size);
        fuzz::check(size == wire::kHeaderSize, "a device query is a bare header");
    } catch (const wire::DecodeError&) {
    }
    // Device replies may name a key twice; the map keeps one, so only the decoder is checked.
    try {
        (void)wire::decodeDeviceReply(data, size);
    } catch (const wire::DecodeError&) {
    }
    try {
        wire::Kind kind = wire::Kind::DeviceQuery;
        const wire::Cloud cloud = wire::decodeCloudFrame(data, size, kind);
        fuzz::check(cloud.points.size() == std::uint64_t{cloud.rows} * cloud.columns, "organised cloud");
        std::vector<std::uint8_t> again = wire::encodeCloudFrame(kind, cloud);
        // Bytes 8-18 of the frame header are opaque: the encoder writes zeros there.
        std::copy(data + 8, data + 19, again.begin() + 8);
        fuzz::check(again.size() == size && std::equal(again.begin(), again.end(), data), "cloud encodes back");
    } catch (const wire::DecodeError&) {
    }
    return 0;
}
