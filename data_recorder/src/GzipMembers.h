#pragma once

// Where the gzip members of a recording file start, so that a seek can begin decompressing at the
// member that holds a record instead of decompressing everything before it.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <vector>

#include <zlib.h>

#include <data_recorder/RecordingTypes.h>

namespace varnello {
namespace data_recorder {
namespace detail {

/// A zlib inflate stream that reads gzip or zlib members, ended with its owner; `ready` false when
/// zlib could not set it up.
struct Inflater {
    static constexpr int AUTOMATIC_GZIP_OR_ZLIB = 15 + 32;
    z_stream stream{};
    bool ready = false;
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

/// The starts of the members that follow one another from `fileOffset` (the end of the file
/// header) in ascending order, the first at decompressed position 0. The scan decompresses each
/// member once, as reading does (gzip or zlib members); it ends at the end of the file or at the
/// first member that cannot be decompressed, whose start is the last one listed.
/// Leaves the stream in a failed state; the caller seeks it again before reading.
std::vector<GzipMemberStart> scanGzipMembers(std::istream& file, std::uint64_t fileOffset);

/// The same scan from a member start known to lie at `first`, ending once a start at or past the
/// decompressed position `until` is listed (also when the file ends right there: the caller tells
/// whether bytes follow it).
std::vector<GzipMemberStart> scanGzipMembersFrom(std::istream& file, GzipMemberStart first, std::uint64_t until);

/// The same starts found without decompressing: every member header as this system's writer makes
/// it (no flags, no time, no name) from `fileOffset` on, the decompressed position of each summed
/// from the size that ends the member before it. A payload may hold such bytes too (a stored
/// block of gzip data), which would put a false start into the list and shift every later
/// position; the caller checks the list against positions it knows (`holdsEvery`). Nothing when
/// no such header starts at `fileOffset` (another writer, or not a gzip file); an empty file
/// part gives the one start at `fileOffset`. Leaves the stream in a failed state.
std::optional<std::vector<GzipMemberStart>> findGzipMemberHeaders(std::istream& file, std::uint64_t fileOffset);

/// Whether every decompressed position in `positions` is a start of `starts` (ascending).
bool holdsEvery(const std::vector<GzipMemberStart>& starts, const std::vector<std::uint64_t>& positions);

/// The file offset of the first start of `starts` (ascending) at the decompressed position.
std::optional<std::uint64_t> memberAt(const std::vector<GzipMemberStart>& starts, std::uint64_t position);

/// Every member start of the file part from `fileOffset`: the headers found without inflating when
/// they hold every `indexed` position, else those found by inflating every member.
std::vector<GzipMemberStart> memberStarts(std::istream& file, std::uint64_t fileOffset,
                                          const std::vector<std::uint64_t>& indexed);

/// Bytes of a member header as this system's writer makes it (10 bytes at `p`), and of the
/// smallest member it makes (header, an empty block, trailer).
constexpr std::size_t HEADER_BYTES = 10;
constexpr std::size_t SMALLEST_MEMBER = HEADER_BYTES + 2 + 8;
/// Whether the 10 bytes at `p` are such a header: magic, deflate, no flags, time 0, the extra
/// flags of its level (0, 2 or 4), any operating system code.
bool writerHeaderAt(const unsigned char* p);
/// The unsigned 32-bit little-endian number at `p` (a trailer's sizes).
std::uint32_t littleEndian32(const unsigned char* p);

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
