/*
 * Cuts a byte stream into whole frames and hands each to a sink, however the stream was split
 * between calls. feed() alternates between collecting a fixed-size header and collecting a body;
 * inBody_ picks the step, and each step returns how many bytes it used. The size in the header
 * covers the whole frame, header included.
 */
#include <varnello_client/FrameReader.h>

#include <algorithm>

#include <varnello_client/ClientErrors.h>

namespace varnello {
namespace client {

FrameSink::~FrameSink() = default;

std::vector<std::uint8_t> FrameSink::frameBuffer() { return {}; }

// A limit below the header size is raised to it, so a frame that is only a header still passes.
FrameReader::FrameReader(std::size_t maxFrameSize) : maxFrameSize_(std::max(maxFrameSize, PacketHeader::kSize)) {}

void FrameReader::reset() {
    headerFill_ = 0;
    inBody_ = false;
    frameSize_ = 0;
    frame_.clear();
}

void FrameReader::feed(const std::uint8_t* data, std::size_t size, FrameSink& sink) {
    std::size_t used = 0;
    while (used < size) {
        used +=
            inBody_ ? takeBodyBytes(data + used, size - used, sink) : takeHeaderBytes(data + used, size - used, sink);
    }
}

std::size_t FrameReader::takeHeaderBytes(const std::uint8_t* data, std::size_t size, FrameSink& sink) {
    const std::size_t take = std::min(size, PacketHeader::kSize - headerFill_);
    std::copy(data, data + take, pending_.bytes.begin() + static_cast<std::ptrdiff_t>(headerFill_));
    headerFill_ += take;
    if (headerFill_ < PacketHeader::kSize) {
        return take;
    }
    // Cleared before the sink call and the check, so if either throws, the next feed() begins a
    // new header.
    headerFill_ = 0;
    sink.header(pending_);
    if (!validateHeader(pending_) || pending_.size() < PacketHeader::kSize || pending_.size() > maxFrameSize_) {
        throw InvalidHeaderError();
    }
    startFrame(pending_, sink);
    if (frameSize_ == PacketHeader::kSize) {
        inBody_ = false;
        sink.frame(std::move(frame_));
        frame_ = {};
    }
    return take;
}

void FrameReader::startFrame(const PacketHeader& header, FrameSink& sink) {
    frameSize_ = header.size();
    frame_ = sink.frameBuffer();
    frame_.clear();
    frame_.reserve(std::min(frameSize_, kEagerReserve));
    frame_.insert(frame_.end(), header.bytes.begin(), header.bytes.end());
    inBody_ = true;
}

std::size_t FrameReader::takeBodyBytes(const std::uint8_t* data, std::size_t size, FrameSink& sink) {
    const std::size_t take = std::min(size, frameSize_ - frame_.size());
    if (frame_.size() + take > frame_.capacity()) {
        // Growth doubles but stops at the frame size: 1000 bytes in a full buffer plus 10 more,
        // for a 1500-byte frame, reserves 1500 rather than 2000.
        frame_.reserve(std::min(frameSize_, std::max(frame_.size() + take, 2 * frame_.capacity())));
    }
    frame_.insert(frame_.end(), data, data + take);
    if (frame_.size() == frameSize_) {
        inBody_ = false;
        sink.frame(std::move(frame_));
        frame_ = {};
    }
    return take;
}

}  // namespace client
}  // namespace varnello
