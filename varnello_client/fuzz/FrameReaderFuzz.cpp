// Any byte stream, cut anywhere, through the frame reader: no crash, every frame it hands on is
// exactly as long as its header says and within the cap, and a refused header is the only error.
// Half of the inputs give the reader the previous frame, bytes and all, as the next buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fuzz/FuzzSupport.h>
#include <varnello_client/ClientErrors.h>
#include <varnello_client/FrameReader.h>

using varnello::client::FrameReader;
using varnello::client::FrameSink;
using varnello::client::InvalidHeaderError;
using varnello::client::PacketHeader;

namespace {

struct CheckingSink : FrameSink {
    void header(const PacketHeader& header) override { announced = header.size(); }
    void frame(std::vector<std::uint8_t>&& frame) override {
        fuzz::check(frame.size() == announced, "frame size equals its header's size");
        fuzz::check(frame.size() >= PacketHeader::kSize && frame.size() <= cap, "frame within bounds");
        fuzz::check(PacketHeader::from(frame.data()).size() == frame.size(), "header travels with the frame");
        if (recycle) {
            last = std::move(frame);
        }
    }
    std::vector<std::uint8_t> frameBuffer() override { return std::move(last); }
    std::uint32_t announced = 0;
    std::size_t cap = 0;
    bool recycle = false;
    std::vector<std::uint8_t> last;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    if (size < 2) {
        return 0;
    }
    // The first byte picks the cut length and the recycling, the second a small cap so that
    // refusals are reachable.
    const std::size_t step = 1 + data[0] % 64;
    CheckingSink sink;
    sink.recycle = (data[0] & 0x80) != 0;
    sink.cap = 20 + std::size_t{data[1]} * 64;
    FrameReader reader(sink.cap);
    try {
        for (std::size_t at = 2; at < size; at += step) {
            reader.feed(data + at, std::min(step, size - at), sink);
        }
    } catch (const InvalidHeaderError&) {
    }
    return 0;
}
