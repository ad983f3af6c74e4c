/*
 * Drives a reader that cuts a byte stream into frames and hands each header and each finished
 * frame to a sink. The helpers build valid frames, join them into one stream and feed it in
 * pieces, and the recording sink keeps what arrives for comparison with the input. The reader
 * carries a partly read frame from one feed to the next, so the tests vary where the cuts fall,
 * refuse bad headers, and watch how much storage a pending frame holds.
 */
#include <varnello_client/ClientErrors.h>
#include <varnello_client/FrameReader.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>

using varnello::client::FrameReader;
using varnello::client::FrameSink;
using varnello::client::InvalidHeaderError;
using varnello::client::PacketHeader;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Recorder : FrameSink {
    void header(const PacketHeader& header) override { headers.push_back(header); }
    void frame(Bytes&& frame) override { frames.push_back(std::move(frame)); }
    std::vector<PacketHeader> headers;
    std::vector<Bytes> frames;
};

// The size counts the whole frame, header included, so it must not be less than the header's
// length or the resize would cut the header. Bytes 8 to 18 get distinct values, 9 to 19 for a fill
// of 1, so that a shifted or swapped header byte shows up; the body repeats the fill.
Bytes makeFrame(std::uint32_t size, std::uint8_t fill, std::uint8_t type = 0) {
    const PacketHeader header = PacketHeader::make(size, type);
    Bytes frame(header.bytes.begin(), header.bytes.end());
    for (std::size_t i = 8; i < 19; ++i) {
        frame[i] = static_cast<std::uint8_t>(fill + i);  // opaque bytes travel unchanged
    }
    frame.resize(size, fill);
    return frame;
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Feeds the stream in pieces of the given length (0: all at once).
Recorder feedSplit(const Bytes& stream, std::size_t piece, std::size_t cap = FrameReader::kDefaultMaxFrameSize) {
    FrameReader reader(cap);
    Recorder sink;
    // A step of 0 would never advance the loop, so it is replaced by the stream's length, which
    // gives a single feed.
    const std::size_t step = piece == 0 ? stream.size() : piece;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        reader.feed(stream.data() + at, std::min(step, stream.size() - at), sink);
    }
    EXPECT_TRUE(reader.atFrameBoundary());
    return sink;
}

}  // namespace

TEST(FrameReaderTest, FramesComeOutWholeHoweverTheStreamIsSplit) {
    // The 20-byte frame is a header with no body, so it has to be delivered without waiting for a
    // further byte.
    const std::vector<Bytes> frames = {makeFrame(20, 1), makeFrame(300, 2), makeFrame(21, 3, 1), makeFrame(5000, 4, 4)};
    const Bytes stream = concat(frames);
    struct Case {
        const char* name;
        std::size_t piece;
    };
    // The stream is 5341 bytes long. With pieces of 333, the first feed carries the 20-byte and
    // the 300-byte frame plus 13 bytes of the third header, and the last feed has 13 bytes; one
    // call may thus finish several frames and stop inside a header.
    for (const Case& c : {Case{"whole stream", 0}, Case{"byte by byte", 1}, Case{"inside headers", 7},
                          Case{"header sized", 20}, Case{"odd", 333}}) {
        SCOPED_TRACE(c.name);
        const Recorder sink = feedSplit(stream, c.piece);
        EXPECT_EQ(sink.frames, frames);
        EXPECT_EQ(sink.headers.size(), frames.size());
    }
}

TEST(FrameReaderTest, ShorterSecondFrameKeepsNoTailOfTheFirst) {
    const Bytes first = makeFrame(100, 7);
    const Bytes second = makeFrame(30, 9);
    const Recorder sink = feedSplit(concat({first, second}), 0);
    // The second frame is 70 bytes shorter and has another fill, so a buffer reused without being
    // cut to size would fail the comparison.
    ASSERT_EQ(sink.frames.size(), 2U);
    EXPECT_EQ(sink.frames[1], second);
}

// The sink hands over the previous frame, bytes and all, as the next buffer: the reader empties
// it and reads into its storage, so frames stay exact and need no new storage while they fit.
TEST(FrameReaderTest, ABufferFromTheSinkIsEmptiedAndItsStorageUsed) {
    struct Recycler : Recorder {
        Bytes frameBuffer() override {
            // The address is noted before the buffer leaves. Moving a vector keeps its storage, so
            // the same address in the finished frame proves that the reader did not reallocate.
            Bytes buffer = std::move(spare);
            given = buffer.data();
            return buffer;
        }
        void frame(Bytes&& frame) override {
            reused.push_back(frame.data() == given && given != nullptr);
            // The copy for the later comparison has to be made before the next line moves the
            // frame into the spare, which leaves it without its bytes.
            frames.push_back(frame);
            spare = std::move(frame);
        }
        // 6000 bytes hold the largest frame here, 5000, so growth is never needed; the 0xEE
        // content would appear in a frame if the reader did not empty the buffer.
        Bytes spare = Bytes(6000, 0xEE);
        const std::uint8_t* given = nullptr;
        std::vector<bool> reused;
    };
    const std::vector<Bytes> frames = {makeFrame(5000, 1), makeFrame(300, 2), makeFrame(20, 3), makeFrame(4000, 4)};
    const Bytes stream = concat(frames);
    FrameReader reader;
    Recycler sink;
    for (std::size_t at = 0; at < stream.size(); at += 77) {
        reader.feed(stream.data() + at, std::min<std::size_t>(77, stream.size() - at), sink);
    }
    EXPECT_EQ(sink.frames, frames);
    EXPECT_EQ(sink.reused, std::vector<bool>(frames.size(), true));
}

// A header with the right signature and any size field, followed by a few body bytes.
Bytes headerWithSize(std::uint32_t size) {
    Bytes frame = makeFrame(20, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        // The size field is written with its most significant byte first: 1025 becomes 00 00 04 01
        // in bytes 4 to 7.
        frame[4 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    frame.resize(64, 0xAB);
    return frame;
}

TEST(FrameReaderTest, RefusedHeadersThrowAfterTheSinkSawThem) {
    Bytes littleEndianSignature = makeFrame(40, 0);
    std::reverse(littleEndianSignature.begin(), littleEndianSignature.begin() + 4);
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t cap;
        bool badSignature;
    };
    // The sizes sit right at the limits: 19 is one less than a bare header, 1025 is one above its
    // cap of 1024, and the last is one byte past 64 MiB.
    const std::vector<Case> cases = {
        {"signature in little-endian order", littleEndianSignature, FrameReader::kDefaultMaxFrameSize, true},
        {"size below the header", headerWithSize(19), FrameReader::kDefaultMaxFrameSize, false},
        {"size zero", headerWithSize(0), FrameReader::kDefaultMaxFrameSize, false},
        {"size above the cap", headerWithSize(1025), 1024, false},
        {"size above the default cap", headerWithSize((64U << 20) + 1), FrameReader::kDefaultMaxFrameSize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        FrameReader reader(c.cap);
        Recorder sink;
        EXPECT_THROW(reader.feed(c.stream.data(), c.stream.size(), sink), InvalidHeaderError);
        ASSERT_EQ(sink.headers.size(), 1U);
        EXPECT_TRUE(std::equal(sink.headers[0].bytes.begin(), sink.headers[0].bytes.end(), c.stream.begin()));
        EXPECT_TRUE(sink.frames.empty());
        // The signature message is expected for the first case only; a refused size must throw
        // without it.
        EXPECT_EQ(capture.contains("DataPacket01: Invalid header signature: 0x75bd7e97"), c.badSignature);
    }
}

TEST(FrameReaderTest, LargeFrameMemoryGrowsOnlyAsItsBytesArrive) {
    // A header that announces 60 MiB and brings 1 KiB holds on to no more than the eager reserve.
    struct Probe : FrameSink {
        void header(const PacketHeader&) override {}
        void frame(Bytes&& frame) override {
            ++frames;
            // Only the capacity is kept, so the probe itself does not hold on to a 60 MiB frame.
            capacity = frame.capacity();
        }
        int frames = 0;
        std::size_t capacity = 0;
    };
    const std::uint32_t size = 60U << 20;
    Bytes start = headerWithSize(size);
    start.resize(1024, 1);
    FrameReader reader;
    Probe sink;
    reader.feed(start.data(), start.size(), sink);
    EXPECT_EQ(sink.frames, 0);
    EXPECT_FALSE(reader.atFrameBoundary());
    EXPECT_LE(reader.pendingCapacity(), FrameReader::kEagerReserve);
    // The rest completes the frame.
    const Bytes rest(size - start.size(), 2);
    // The remaining 62913536 bytes arrive in 960 feeds of up to 64 KiB, so the buffer has to grow
    // many times before the frame is complete.
    for (std::size_t at = 0; at < rest.size(); at += 1 << 16) {
        reader.feed(rest.data() + at, std::min<std::size_t>(1 << 16, rest.size() - at), sink);
    }
    EXPECT_EQ(sink.frames, 1);
    EXPECT_EQ(sink.capacity, size);  // grown in steps, never beyond the announced size
    EXPECT_TRUE(reader.atFrameBoundary());
}

TEST(FrameReaderTest, ResetDropsAPartlyReadFrame) {
    const Bytes frame = makeFrame(50, 5);
    FrameReader reader;
    Recorder sink;
    // These 30 bytes are the header and 10 bytes of the body. Without the reset, the first 20
    // bytes of the next feed would be taken as the rest of this frame, and the sink would get a
    // mixed one.
    reader.feed(frame.data(), 30, sink);
    reader.reset();
    reader.feed(frame.data(), frame.size(), sink);
    ASSERT_EQ(sink.frames.size(), 1U);
    EXPECT_EQ(sink.frames[0], frame);
}
