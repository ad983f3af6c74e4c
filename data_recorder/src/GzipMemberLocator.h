#pragma once

// Finds the gzip member of a recording file that starts at a record's position without looking at
// every byte of the file before it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include <varnello/io/raw_data_packet.pb.h>

#include <data_recorder/RecordingTypes.h>

namespace varnello {
namespace data_recorder {
namespace detail {

/// Locates members by bisection over file offsets, with the time index as the map from a record to
/// its decompressed position. A probe finds the next member header of this system's writer after
/// an offset and accepts it as the start of a record at position q only when:
/// - the member inflates completely to exactly one record, whose time stamp (in nanoseconds) the
///   index holds for this file at position q;
/// - the index entry before it (by time stamp) is of this file at position q' < q, and the trailer
///   just before the header gives the size q - q' to the member before;
/// - the next few records (or those up to the end of the file) follow the index: each change of
///   stamp goes to the next entry, the last record of a stamp lies at its entry's position;
/// - it orders with the starts accepted before (file offsets and positions ascend together).
/// Once the bracket around the wanted position is at most `window` bytes of file, the members from
/// the start before it are inflated one after another, as the full scan does.
///
/// For a recording whose time stamps never decrease and whose member chain up to the wanted
/// record is intact, an accepted start is the record's own member: a record sharing the stamp
/// with later records fails the trailer check, since the size before the indexed one then spans
/// at least two records. The answer is then the member the full scan finds.
///
/// Accepted starts are kept, so that later seeks bisect a narrower bracket. Nothing is returned
/// when a probe budget runs out, the accepted starts disagree, or the wanted position is not a
/// member start; the caller then finds the members by a full scan.
///
/// Threading: one thread at a time. Failure: nothing is thrown; an unreadable file finds nothing.
class GzipMemberLocator {
public:
    static constexpr std::uint64_t DEFAULT_WINDOW = 64 * 1024;

    /// `headerEnd`: the file offset of the first member (decompressed position 0); `window`: at
    /// least the smallest member, so that every probe narrows the bracket.
    GzipMemberLocator(const std::filesystem::path& path, std::uint64_t headerEnd,
                      std::uint64_t window = DEFAULT_WINDOW);

    /// The file offset of the member starting at the decompressed `position` (> 0), checked as
    /// above against `index` (the entries of file `fileIndex`); nothing when not found so.
    std::optional<std::uint64_t> find(std::uint64_t position, const TimestampOffsetMap& index, std::uint32_t fileIndex);

private:
    struct Bracket {
        GzipMemberStart low;       // accepted, position below the wanted one
        std::uint64_t highOffset;  // the wanted member starts before this offset
    };
    std::optional<GzipMemberStart> firstAcceptedFrom(std::uint64_t from, std::uint64_t before,
                                                     const TimestampOffsetMap& index, std::uint32_t fileIndex);
    struct Member {
        std::uint64_t size;   // decompressed
        std::uint64_t end;    // file offset after it
        std::uint64_t stamp;  // of its record, in nanoseconds
    };
    std::optional<GzipMemberStart> accept(std::uint64_t offset, const TimestampOffsetMap& index,
                                          std::uint32_t fileIndex);
    bool followsTheIndex(TimestampOffsetMap::const_iterator entry, const Member& member,
                         const TimestampOffsetMap& index, std::uint32_t fileIndex);
    // The writer member at `offset` inflated whole into `record_` as one record; nothing otherwise.
    std::optional<Member> readMember(std::uint64_t offset);
    bool remember(const GzipMemberStart& start);
    std::optional<std::uint64_t> scanTo(const GzipMemberStart& low, std::uint64_t position);
    std::size_t readAt(std::uint64_t offset, unsigned char* into, std::size_t size);

    std::ifstream file_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t headerEnd_;
    std::uint64_t window_;
    bool trusted_ = true;
    // Accepted member starts and those scanned from them: decompressed position to file offset.
    std::map<std::uint64_t, std::uint64_t> starts_;
    // Budgets of one `find`: candidate headers that failed, and bytes searched for headers.
    unsigned failures_ = 0;
    std::uint64_t searched_ = 0;
    std::vector<unsigned char> probe_;
    std::vector<unsigned char> input_;
    std::vector<unsigned char> record_;
    varnello::io::RawDataPacket packet_;
};

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
