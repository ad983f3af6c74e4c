// Any bytes, of any length, as the packets of one parser: refused, or decoded into clouds whose
// dimensions hold their points and whose rows are the 32 beams.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <fuzz/FuzzSupport.h>
#include <udp_hd/UdpHdPacketParser.h>

using varnello::client::UdpHdPacketParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    varnello::client::IO_Sensor_Client_Params params;
    params.name = "fuzz";
    std::int64_t now = 0;
    UdpHdPacketParser parser(params, nullptr, [&now] { return now; });
    // The input is cut into packets of the lengths its first bytes give, so one input holds a
    // sequence that can wrap and complete clouds.
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = (std::size_t{data[at]} << 8 | data[at + 1]) % 1400;
        at += 2;
        const std::size_t take = std::min(length, size - at);
        auto packet = std::make_shared<const std::vector<std::uint8_t>>(data + at, data + at + take);
        at += take;
        now += 50'000'000;
        if (std::unique_ptr<UdpHdPacketParser::Cloud> cloud = parser.convertPacket(packet)) {
            fuzz::check(cloud->size() % 32 == 0 && cloud->size() > 0, "a cloud holds whole firings of 32 beams");
        }
    }
    return 0;
}
