#pragma once

// The decompressed record stream of a gzip recording: concatenated gzip (or zlib) members, each
// inflated whole into one buffer by libdeflate, which is several times faster than zlib's
// streaming inflate; a frame of a full-size LiDAR is one member of about a megabyte, handed on in
// one block.
//
// Whole-member inflation needs the member's compressed bytes in memory and its decompressed size
// within the output buffer. The compressed bytes are read ahead in blocks; a member that does not
// inflate from what is buffered is tried again with more (a member cut by the block's end), up to
// MAX_MEMBER bytes in and out. A member that still fails (larger than that, corrupt, cut by the
// file's end, or neither gzip nor zlib) switches the stream, from that member's start on, to zlib's
// streaming inflate for the rest of the file: the bytes handed on, up to the first one that cannot
// be read, are then those of the streaming reader, and memory stays bounded by MAX_MEMBER.
//
// Threading: none; one reader's thread uses the stream. Failure mode: Next returns false at the end
// of the records or at the first unreadable byte, as protobuf's GzipInputStream does.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>

struct libdeflate_decompressor;

namespace varnello {
namespace data_recorder {
namespace detail {

class MemberInflateStream : public google::protobuf::io::ZeroCopyInputStream {
public:
    /// The largest member inflated whole, compressed and decompressed; a larger one is streamed.
    static constexpr std::size_t MAX_MEMBER = 64u << 20;

    /// `file`: the compressed bytes from a member start on; it must outlive this stream.
    explicit MemberInflateStream(google::protobuf::io::ZeroCopyInputStream* file);
    ~MemberInflateStream() override;
    MemberInflateStream(const MemberInflateStream&) = delete;
    MemberInflateStream& operator=(const MemberInflateStream&) = delete;

    bool Next(const void** data, int* size) override;
    void BackUp(int count) override;
    bool Skip(int count) override;
    std::int64_t ByteCount() const override;

    /// Whether the stream has switched to zlib's streaming inflate (for tests).
    bool streaming() const { return streamed_ != nullptr; }

private:
    // The compressed bytes still buffered, then the file's: what the streaming fallback reads.
    class BufferedThenFile;

    bool inflateNextMember();
    // Reads at least `wanted` more compressed bytes into the buffer, fewer at the file's end;
    // false when nothing more came.
    bool readMore(std::size_t wanted);
    // Inflates the member at the buffer's start into the output; 0 when it cannot be inflated
    // whole from the bytes buffered now, else the compressed bytes it took.
    std::size_t inflateBuffered();
    void startStreaming();

    google::protobuf::io::ZeroCopyInputStream* const file_;
    libdeflate_decompressor* decompressor_;
    std::vector<std::uint8_t> in_;  // compressed, [inBegin_, in_.size()) not yet inflated
    std::size_t inBegin_ = 0;
    bool fileEnded_ = false;
    std::size_t lastMemberIn_ = 0;
    std::vector<std::uint8_t> out_;  // the current member, [0, outSize_), handed on up to outPos_
    std::size_t outSize_ = 0;
    std::size_t outPos_ = 0;
    std::int64_t inflatedBefore_ = 0;  // decompressed bytes of the members before the current one
    std::unique_ptr<BufferedThenFile> rest_;
    std::unique_ptr<google::protobuf::io::GzipInputStream> streamed_;
};

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
