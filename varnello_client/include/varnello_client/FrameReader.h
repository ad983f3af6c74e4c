#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <varnello_client/PacketHeader.h>

namespace varnello {
namespace client {

/// Receives what a FrameReader finds in the stream.
class FrameSink {
public:
    virtual ~FrameSink();
    /// The 20 header bytes of the next frame, before they are checked.
    virtual void header(const PacketHeader& header) = 0;
    /// One whole frame, header first, exactly the size its header gave.
    virtual void frame(std::vector<std::uint8_t>&& frame) = 0;
    /// The buffer the next frame is read into (emptied by the reader; its capacity is used): by
    /// default a new one.
    virtual std::vector<std::uint8_t> frameBuffer();
};

/// Cuts a byte stream, split anywhere, into the frames of the sensor TCP stream. No socket: the
/// client feeds what each read brought. One reader per stream, one thread at a time.
///
/// A header whose signature is wrong, or whose size is below 20 or above the cap, throws
/// InvalidHeaderError (after the sink saw the header); the reader is then unusable until reset.
/// Memory grows only as bytes arrive: a frame up to kEagerReserve is allocated at once, a larger one
/// starts there and doubles as its bytes come, never beyond its announced size (a buffer from the
/// sink brings its own capacity, which is used first).
class FrameReader {
public:
    static constexpr std::size_t kDefaultMaxFrameSize = std::size_t{64} << 20;
    static constexpr std::size_t kEagerReserve = std::size_t{1} << 20;

    explicit FrameReader(std::size_t maxFrameSize = kDefaultMaxFrameSize);

    /// Consumes every byte; calls the sink for each header and each completed frame on the way.
    void feed(const std::uint8_t* data, std::size_t size, FrameSink& sink);
    /// Forgets a partly read frame (a new connection starts).
    void reset();

    std::size_t maxFrameSize() const { return maxFrameSize_; }
    /// True between frames (no header byte of the next frame has arrived).
    bool atFrameBoundary() const { return headerFill_ == 0 && !inBody_; }
    /// What the frame being read holds allocated, in bytes.
    std::size_t pendingCapacity() const { return frame_.capacity(); }

private:
    std::size_t takeHeaderBytes(const std::uint8_t* data, std::size_t size, FrameSink& sink);
    std::size_t takeBodyBytes(const std::uint8_t* data, std::size_t size, FrameSink& sink);
    void startFrame(const PacketHeader& header, FrameSink& sink);

    std::size_t maxFrameSize_;
    PacketHeader pending_;
    std::size_t headerFill_ = 0;
    bool inBody_ = false;
    std::size_t frameSize_ = 0;
    std::vector<std::uint8_t> frame_;
};

}  // namespace client
}  // namespace varnello
