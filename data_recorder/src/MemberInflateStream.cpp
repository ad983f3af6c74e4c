/*
 * Presents a file of consecutive gzip or zlib members as one stream of inflated bytes. Next()
 * hands out the output buffer and, once that is used up, has the next member read ahead and
 * inflated whole with libdeflate. If a member cannot be handled that way, the compressed bytes not
 * yet used and the rest of the file go to protobuf's GzipInputStream, and from then on calls are
 * passed to it; there is no way back to whole members. The file stream is not owned and must
 * outlive this object.
 */
#include "MemberInflateStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include <libdeflate.h>

namespace varnello {
namespace data_recorder {
namespace detail {

namespace {
// What one read-ahead takes from the file at least (a full-size frame's member is about 300 KB),
// and the first output buffer, which grows by half until a member fits: memory follows the
// largest member, per reader.
constexpr std::size_t READ_BLOCK = 512u << 10;
constexpr std::size_t FIRST_OUTPUT = 1u << 20;

bool gzipMagic(const std::uint8_t* bytes, std::size_t size) {
    return size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

// A zlib header: deflate with a window of at most 32 KiB, its check bits right.
bool zlibHeader(const std::uint8_t* bytes, std::size_t size) {
    // For example 0x78 0x9c passes: the low half of the first byte is 8, the high half is 7, and
    // 0x789c is 30876, which is 31 times 996.
    return size >= 2 && (bytes[0] & 0x0f) == 8 && (bytes[0] >> 4) <= 7 && ((bytes[0] << 8) | bytes[1]) % 31 == 0;
}
// Skips by reading: the bytes of both streams are in memory once read, so there is nothing
// cheaper to do.
bool skipThroughNext(google::protobuf::io::ZeroCopyInputStream& stream, int count) {
    // To skip 10 bytes when a block of 16 arrives, 6 are given back. If the stream ends first the
    // result is false, and the bytes passed on the way stay consumed.
    while (count > 0) {
        const void* data = nullptr;
        int size = 0;
        if (!stream.Next(&data, &size)) {
            return false;
        }
        if (size > count) {
            stream.BackUp(size - count);
            return true;
        }
        count -= size;
    }
    return true;
}
}  // namespace

// Hands on the compressed bytes the whole-member reader had buffered, then the file's own.
class MemberInflateStream::BufferedThenFile : public google::protobuf::io::ZeroCopyInputStream {
public:
    BufferedThenFile(std::vector<std::uint8_t> buffered, google::protobuf::io::ZeroCopyInputStream* file)
        : buffered_(std::move(buffered)), file_(file) {}

    bool Next(const void** data, int* size) override {
        if (position_ < buffered_.size()) {
            const std::size_t count = std::min<std::size_t>(buffered_.size() - position_, INT_MAX);
            *data = buffered_.data() + position_;
            *size = static_cast<int>(count);
            position_ += count;
            // Remembers where the latest block came from, because BackUp() must return bytes to
            // that same source. Near the changeover the position alone would not tell: it is at
            // the end of the buffer in both cases.
            fromBuffer_ = true;
            count_ += static_cast<std::int64_t>(count);
            return true;
        }
        fromBuffer_ = false;
        if (!file_->Next(data, size)) {
            return false;
        }
        count_ += *size;
        return true;
    }
    void BackUp(int count) override {
        if (fromBuffer_) {
            position_ -= static_cast<std::size_t>(count);
        } else {
            file_->BackUp(count);
        }
        count_ -= count;
    }
    bool Skip(int count) override { return skipThroughNext(*this, count); }
    std::int64_t ByteCount() const override { return count_; }

private:
    const std::vector<std::uint8_t> buffered_;
    google::protobuf::io::ZeroCopyInputStream* const file_;
    std::size_t position_ = 0;
    bool fromBuffer_ = false;
    std::int64_t count_ = 0;
};

MemberInflateStream::MemberInflateStream(google::protobuf::io::ZeroCopyInputStream* file)
    : file_(file), decompressor_(libdeflate_alloc_decompressor()) {}

MemberInflateStream::~MemberInflateStream() {
    if (decompressor_) {
        libdeflate_free_decompressor(decompressor_);
    }
}

bool MemberInflateStream::Next(const void** data, int* size) {
    // A loop, because a member may inflate to zero bytes and the next one must then be tried. A
    // false result ends the stream only if streaming has not just been started.
    while (!streamed_ && outPos_ == outSize_) {
        if (!inflateNextMember() && !streamed_) {
            return false;
        }
    }
    if (streamed_) {
        return streamed_->Next(data, size);
    }
    const std::size_t count = std::min<std::size_t>(outSize_ - outPos_, INT_MAX);
    *data = out_.data() + outPos_;
    *size = static_cast<int>(count);
    // The whole block counts as consumed; BackUp() moves the position back, and the next call
    // hands out that tail again.
    outPos_ += count;
    return true;
}

void MemberInflateStream::BackUp(int count) {
    if (streamed_) {
        streamed_->BackUp(count);
    } else {
        outPos_ -= static_cast<std::size_t>(count);
    }
}

bool MemberInflateStream::Skip(int count) { return skipThroughNext(*this, count); }

std::int64_t MemberInflateStream::ByteCount() const {
    // With a first member of 1'000 bytes and 200 taken from the second, this is 1'200. Once
    // streaming, the first term covers all whole members and the stream counts the rest.
    return inflatedBefore_ + (streamed_ ? streamed_->ByteCount() : static_cast<std::int64_t>(outPos_));
}

bool MemberInflateStream::inflateNextMember() {
    // Called only when the current output is fully consumed, so its entire size moves into the
    // running total.
    inflatedBefore_ += static_cast<std::int64_t>(outSize_);
    outSize_ = 0;
    outPos_ = 0;
    if (!decompressor_) {
        startStreaming();
        return false;
    }
    // Room for a member half again as large as the last one, so that most members inflate at the
    // first try.
    std::size_t wanted = std::max(READ_BLOCK, lastMemberIn_ + lastMemberIn_ / 2);
    // Each pass tries the member from its beginning, as libdeflate keeps no partial progress
    // between calls. A last member of 300'000 bytes still asks for one READ_BLOCK, while 1'000'000
    // bytes asks for 1'500'000.
    for (;;) {
        std::size_t buffered = in_.size() - inBegin_;
        if (buffered < wanted && !fileEnded_) {
            readMore(wanted - buffered);
            buffered = in_.size() - inBegin_;
        }
        if (buffered == 0) {
            return false;  // the end of the records
        }
        const std::size_t used = inflateBuffered();
        if (used != 0) {
            inBegin_ += used;
            lastMemberIn_ = used;
            return true;
        }
        // More input cannot help at the end of the file, and may not be gathered beyond
        // MAX_MEMBER, so the streaming reader takes over from the start of this member.
        if (fileEnded_ || buffered >= MAX_MEMBER) {
            startStreaming();
            return false;
        }
        wanted = std::min(buffered * 2, MAX_MEMBER);  // cut by the read-ahead's end, or larger than it
    }
}

bool MemberInflateStream::readMore(std::size_t wanted) {
    // Moves the unused bytes to the front so that the buffer does not grow with the file. This and
    // the inserts below may invalidate pointers into in_, which is why inflateBuffered() takes
    // them afresh.
    if (inBegin_ != 0) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inBegin_));
        inBegin_ = 0;
    }
    const std::size_t before = in_.size();
    // Blocks are appended whole, so more than the wanted amount may be read; the surplus stays in
    // in_ for later members.
    while (in_.size() - before < wanted) {
        const void* data = nullptr;
        int size = 0;
        if (!file_->Next(&data, &size)) {
            fileEnded_ = true;
            break;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        in_.insert(in_.end(), bytes, bytes + size);
    }
    return in_.size() > before;
}

// Returns how many compressed bytes the member took, which is where the next one starts, or 0 if
// it could not be inflated. Zero does not tell a cut-off member from a damaged one; the caller
// decides whether more input is worth trying.
std::size_t MemberInflateStream::inflateBuffered() {
    const std::uint8_t* const in = in_.data() + inBegin_;
    const std::size_t size = in_.size() - inBegin_;
    const bool gzip = gzipMagic(in, size);
    if (!gzip && !zlibHeader(in, size)) {
        return 0;
    }
    if (out_.empty()) {
        out_.resize(FIRST_OUTPUT);
    }
    for (;;) {
        std::size_t used = 0;
        std::size_t made = 0;
        const libdeflate_result result =
            gzip ? libdeflate_gzip_decompress_ex(decompressor_, in, size, out_.data(), out_.size(), &used, &made)
                 : libdeflate_zlib_decompress_ex(decompressor_, in, size, out_.data(), out_.size(), &used, &made);
        if (result == LIBDEFLATE_SUCCESS) {
            outSize_ = made;
            return used;
        }
        // Only a lack of output space is worth another try here. The buffer goes from 1 MiB to 1.5
        // and 2.25 MiB, up to MAX_MEMBER, and keeps its size for later members.
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || out_.size() >= MAX_MEMBER) {
            return 0;
        }
        out_.resize(std::min(out_.size() + out_.size() / 2, MAX_MEMBER));
    }
}

void MemberInflateStream::startStreaming() {
    // The unused bytes are copied out before in_ is cleared, since the file has already moved past
    // them and would not deliver them again.
    std::vector<std::uint8_t> buffered(in_.begin() + static_cast<std::ptrdiff_t>(inBegin_), in_.end());
    in_.clear();
    in_.shrink_to_fit();
    inBegin_ = 0;
    out_.clear();
    out_.shrink_to_fit();
    rest_ = std::make_unique<BufferedThenFile>(std::move(buffered), file_);
    // Reads through a plain pointer to rest_, which therefore has to live as long as streamed_.
    // AUTO accepts both gzip and zlib headers.
    streamed_ = std::make_unique<google::protobuf::io::GzipInputStream>(rest_.get(),
                                                                        google::protobuf::io::GzipInputStream::AUTO);
}

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
