/*
 * Lists where the gzip members of a stream start, as pairs of decompressed position and file
 * offset. There are two ways to get the list: inflating member after member and counting the
 * bytes, or searching the raw bytes for headers and summing the sizes stored in front of them.
 * memberStarts tries the search first and falls back on inflating when the result misses a
 * position the caller knows. Both ways clear and seek the stream themselves, so the second can
 * follow the first on the same stream.
 */
#include "GzipMembers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include <zlib.h>

namespace varnello {
namespace data_recorder {
namespace detail {

// The window bits accept a gzip or a zlib wrapper. inflateEnd runs in the destructor only after a
// successful set-up, which `ready` records.
Inflater::Inflater() { ready = inflateInit2(&stream, AUTOMATIC_GZIP_OR_ZLIB) == Z_OK; }

Inflater::~Inflater() {
    if (ready) {
        inflateEnd(&stream);
    }
}

namespace {
constexpr std::size_t INPUT_BYTES = 256 * 1024;
constexpr std::size_t OUTPUT_BYTES = 64 * 1024;

}  // namespace

// The inflated bytes are thrown away; only their count matters. With a first start of {0, 40} and
// a member of 300 file bytes that inflates to 1000, the next start is {1000, 340}.
std::vector<GzipMemberStart> scanGzipMembersFrom(std::istream& file, GzipMemberStart first, std::uint64_t until) {
    std::vector<GzipMemberStart> starts;
    Inflater inflater;
    if (!inflater.ready) {
        return starts;
    }
    file.clear();
    file.seekg(static_cast<std::streamoff>(first.fileOffset));
    auto input = std::make_unique<std::array<unsigned char, INPUT_BYTES>>();
    auto output = std::make_unique<std::array<unsigned char, OUTPUT_BYTES>>();
    z_stream& z = inflater.stream;
    std::uint64_t chunkOffset = first.fileOffset;     // file offset of input[0]
    std::uint64_t decompressed = first.decompressed;  // before the member being inflated
    starts.push_back(first);
    bool memberOpen = false;
    while (starts.back().decompressed < until) {
        if (z.avail_in == 0) {
            // Moves on by what zlib consumed of the previous chunk. Before the first read next_in
            // is null and nothing is added.
            chunkOffset += static_cast<std::uint64_t>(z.next_in ? z.next_in - input->data() : 0);
            file.read(reinterpret_cast<char*>(input->data()), static_cast<std::streamsize>(input->size()));
            const auto got = static_cast<uInt>(file.gcount());
            if (got == 0) {
                break;
            }
            z.next_in = input->data();
            z.avail_in = got;
        }
        z.next_out = output->data();
        z.avail_out = static_cast<uInt>(output->size());
        // Set before the call, so that a member cut off by the end of the file still counts as
        // open and its start stays in the list.
        memberOpen = true;
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            decompressed += z.total_out;
            const std::uint64_t next = chunkOffset + static_cast<std::uint64_t>(z.next_in - input->data());
            // The reset zeroes total_out for the next member but keeps next_in and avail_in, so
            // bytes of the next member already read are not lost.
            if (inflateReset(&z) != Z_OK) {
                break;
            }
            starts.push_back({decompressed, next});
            memberOpen = false;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            break;
        }
    }
    if (!memberOpen && starts.size() > 1 && starts.back().decompressed < until) {
        starts.pop_back();  // the file ends right after the last member: no member starts there
    }
    return starts;
}

std::vector<GzipMemberStart> scanGzipMembers(std::istream& file, std::uint64_t fileOffset) {
    return scanGzipMembersFrom(file, {0, fileOffset}, std::numeric_limits<std::uint64_t>::max());
}

namespace {
constexpr std::size_t SCAN_BYTES = 1 << 20;
}  // namespace

bool writerHeaderAt(const unsigned char* p) {
    static constexpr unsigned char fixed[8] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
    return std::memcmp(p, fixed, sizeof(fixed)) == 0 && (p[8] == 0 || p[8] == 2 || p[8] == 4);
}

std::uint32_t littleEndian32(const unsigned char* p) {
    // Each byte is widened before its shift, since a plain int would take the top byte into its
    // sign bit. The bytes 10 27 00 00 (hex) give 10000.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::optional<std::vector<GzipMemberStart>> findGzipMemberHeaders(std::istream& file, std::uint64_t fileOffset) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(fileOffset));
    // A header is looked for where its 10 bytes and the 4 size bytes before it are in the buffer;
    // the last 13 bytes of a chunk are kept in front of the next one for the headers they begin.
    constexpr std::size_t carried = HEADER_BYTES + 3;
    std::vector<unsigned char> buffer(carried + SCAN_BYTES);
    file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(SCAN_BYTES));
    std::size_t filled = static_cast<std::size_t>(file.gcount());
    std::vector<GzipMemberStart> starts{{0, fileOffset}};
    if (filled == 0) {
        return starts;
    }
    // The part must open with a writer header; otherwise the sizes could not be summed from a
    // known start.
    if (filled < HEADER_BYTES || !writerHeaderAt(buffer.data())) {
        return std::nullopt;
    }
    std::uint64_t bufferOffset = fileOffset;  // file offset of buffer[0]
    std::size_t from = 4;                     // first position not yet looked at
    for (;;) {
        for (std::size_t i = from; i + HEADER_BYTES <= filled; ++i) {
            // The length keeps a hit at or before filled - 10, so that a whole header can be
            // compared there.
            const void* found = std::memchr(buffer.data() + i, 0x1f, filled - HEADER_BYTES + 1 - i);
            if (found == nullptr) {
                break;
            }
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - buffer.data());
            const std::uint64_t at = bufferOffset + i;
            // A hit closer to the last start than the smallest member cannot be the next one; this
            // also leaves room for that member's trailer before it.
            if (at < starts.back().fileOffset + SMALLEST_MEMBER || !writerHeaderAt(buffer.data() + i)) {
                continue;
            }
            starts.push_back({starts.back().decompressed + littleEndian32(buffer.data() + i - 4), at});
        }
        if (filled < carried + HEADER_BYTES || file.eof()) {
            break;
        }
        // After a chunk of 1048576 bytes the last position looked at is 1048566. The carried bytes
        // begin at 1048563, so index 4 is 1048567, the next one due, with its 4 size bytes in
        // front.
        std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
        bufferOffset += filled - carried;
        file.read(reinterpret_cast<char*>(buffer.data() + carried), static_cast<std::streamsize>(SCAN_BYTES));
        const auto got = static_cast<std::size_t>(file.gcount());
        if (got == 0) {
            break;
        }
        filled = carried + got;
        from = 4;
    }
    return starts;
}

bool holdsEvery(const std::vector<GzipMemberStart>& starts, const std::vector<std::uint64_t>& positions) {
    return std::all_of(positions.begin(), positions.end(),
                       [&starts](std::uint64_t position) { return memberAt(starts, position).has_value(); });
}

std::optional<std::uint64_t> memberAt(const std::vector<GzipMemberStart>& starts, std::uint64_t position) {
    // Starts at 0, 1000 and 1800 give an offset for 1000, but nothing for 1200, where the search
    // stops at 1800. Of several starts at one position, as after an empty member, the first is
    // taken.
    const auto found = std::lower_bound(
        starts.begin(), starts.end(), position,
        [](const GzipMemberStart& member, std::uint64_t wanted) { return member.decompressed < wanted; });
    if (found == starts.end() || found->decompressed != position) {
        return std::nullopt;
    }
    return found->fileOffset;
}

std::vector<GzipMemberStart> memberStarts(std::istream& file, std::uint64_t fileOffset,
                                          const std::vector<std::uint64_t>& indexed) {
    std::optional<std::vector<GzipMemberStart>> starts = findGzipMemberHeaders(file, fileOffset);
    if (!starts || !holdsEvery(*starts, indexed)) {
        starts = scanGzipMembers(file, fileOffset);
    }
    return std::move(*starts);
}

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
