/*
 * Finds the file offset of the gzip member that starts at a given decompressed position. A binary
 * search over file offsets probes for bytes that look like a member header, and a candidate counts
 * only if its record, the size stored before it and the records after it agree with the time
 * index. Once the range fits the window, a scan from the nearest known lower start settles the
 * answer. Accepted starts are kept for later searches, and a contradiction among them makes every
 * later search return nothing. Searches share one file stream and buffers, so they must not
 * overlap.
 */
#include "GzipMemberLocator.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <google/protobuf/io/coded_stream.h>

#include "GzipMembers.h"

namespace varnello {
namespace data_recorder {
namespace detail {

namespace {
constexpr std::size_t PROBE_BYTES = 16 * 1024;
constexpr std::size_t MEMBER_INPUT_BYTES = 64 * 1024;
// A record larger than this is not taken as a probe's start (its member is not inflated whole).
constexpr std::size_t LARGEST_RECORD = 16U << 20;
// Per `find`: candidate headers that fail their checks, and bytes searched for headers.
constexpr unsigned MAX_FAILURES = 64;
// Checked against the bytes actually read, so at 16 KiB a probe the limit is passed after 1024
// full probes.
constexpr std::uint64_t MAX_SEARCHED = 16U << 20;
// Records after a probe's start that must follow the index (stamps and positions) for it to count.
constexpr unsigned FOLLOWING_RECORDS = 4;
}  // namespace

GzipMemberLocator::GzipMemberLocator(const std::filesystem::path& path, std::uint64_t headerEnd, std::uint64_t window)
    : file_(path, std::ios::binary), headerEnd_(headerEnd), window_(std::max<std::uint64_t>(window, SMALLEST_MEMBER)) {
    std::error_code failed;
    fileSize_ = std::filesystem::file_size(path, failed);
    trusted_ = file_.is_open() && !failed;
    // The first member follows the file header. This entry guarantees that every position has a
    // known start at or before it, which `find` and `remember` need when they step back with
    // std::prev.
    starts_.emplace(0, headerEnd_);
}

std::optional<std::uint64_t> GzipMemberLocator::find(std::uint64_t position, const TimestampOffsetMap& index,
                                                     std::uint32_t fileIndex) {
    failures_ = 0;
    searched_ = 0;
    if (!trusted_) {
        return std::nullopt;
    }
    const auto above = starts_.upper_bound(position);
    GzipMemberStart low{std::prev(above)->first, std::prev(above)->second};
    if (low.decompressed == position) {
        return low.fileOffset;
    }
    // The range is bounded by file offsets: `low` is the nearest known start at or before the
    // position, `high` the next known start or the end of the file.
    std::uint64_t high = above == starts_.end() ? fileSize_ : above->second;
    while (high > low.fileOffset && high - low.fileOffset > window_) {
        // With `low` at 1000 and `high` at 9000 the probe begins at 5000. Nothing accepted moves
        // `high` to 5000; a start accepted at 5200 becomes the new `low` or `high`, depending on
        // its decompressed position.
        const std::uint64_t middle = low.fileOffset + (high - low.fileOffset) / 2;
        const std::optional<GzipMemberStart> found = firstAcceptedFrom(middle, high, index, fileIndex);
        // An empty result caused by lost trust or a spent budget says nothing about the range, so
        // it must be told apart from a completed probe before `high` is moved.
        if (!trusted_ || failures_ > MAX_FAILURES || searched_ > MAX_SEARCHED) {
            return std::nullopt;
        }
        if (!found) {
            high = middle;  // none accepted in [middle, high): the wanted start lies before, or fails the checks
        } else if (found->decompressed == position) {
            return found->fileOffset;
        } else if (found->decompressed < position) {
            low = *found;
        } else {
            high = found->fileOffset;
        }
    }
    return scanTo(low, position);
}

std::optional<GzipMemberStart> GzipMemberLocator::firstAcceptedFrom(std::uint64_t from, std::uint64_t before,
                                                                    const TimestampOffsetMap& index,
                                                                    std::uint32_t fileIndex) {
    // A candidate needs the trailer's size in the 4 bytes before it, which the file header cannot hold.
    std::uint64_t at = std::max<std::uint64_t>(from, headerEnd_ + SMALLEST_MEMBER);
    std::vector<unsigned char>& probe = probe_;
    probe.resize(PROBE_BYTES);
    while (at < before) {
        // Reading begins 4 bytes early, so index 4 of the probe is file offset `at`. The check
        // below keeps `last` at 4 or more and the subtraction from wrapping.
        const std::size_t got = readAt(at - 4, probe.data(), probe.size());
        searched_ += got;
        if (got < 4 + HEADER_BYTES || searched_ > MAX_SEARCHED) {
            return std::nullopt;
        }
        const std::size_t last = got - HEADER_BYTES;  // the last index a header can begin at
        for (std::size_t i = 4; i <= last; ++i) {
            const void* hit = std::memchr(probe.data() + i, 0x1f, last + 1 - i);
            if (hit == nullptr) {
                break;
            }
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - probe.data());
            const std::uint64_t offset = at - 4 + i;
            if (offset >= before) {
                return std::nullopt;
            }
            if (!writerHeaderAt(probe.data() + i)) {
                continue;
            }
            // `accept` inflates into other buffers, so the probe's bytes are still intact when a
            // candidate is rejected and the search goes on.
            if (const std::optional<GzipMemberStart> start = accept(offset, index, fileIndex)) {
                return start;
            }
            if (!trusted_ || ++failures_ > MAX_FAILURES) {
                return std::nullopt;
            }
        }
        // Continues right after the last offset tested, at - 4 + last. With `last` at 100 this
        // probe ends at at + 96 and the next begins at at + 97, so a header cut by the probe's end
        // is seen whole.
        at += last - 3;
    }
    return std::nullopt;
}

std::optional<GzipMemberStart> GzipMemberLocator::accept(std::uint64_t offset, const TimestampOffsetMap& index,
                                                         std::uint32_t fileIndex) {
    unsigned char sizeBytes[4];
    if (readAt(offset - 4, sizeBytes, sizeof(sizeBytes)) != sizeof(sizeBytes)) {
        return std::nullopt;
    }
    const std::optional<Member> member = readMember(offset);
    if (!member) {
        return std::nullopt;
    }
    // The stamp leads to the candidate's decompressed position. The index keeps only the last
    // packet of a stamp, so a member that shares its stamp with a neighbour fails the size check
    // below and another candidate has to serve.
    const auto entry = index.find(member->stamp);
    if (entry == index.end() || entry->second.fileIndex != fileIndex || entry == index.begin()) {
        return std::nullopt;
    }
    const std::uint64_t position = entry->second.offset;
    const YrecOffset& before = std::prev(entry)->second;
    // The gzip trailer before the candidate ends with the previous member's decompressed size. If
    // the previous packet lies at 1000 and this one at 1250, those 4 bytes must hold 250. The
    // order is tested first because the subtraction is unsigned.
    if (before.fileIndex != fileIndex || before.offset >= position ||
        position - before.offset != littleEndian32(sizeBytes)) {
        return std::nullopt;
    }
    if (!followsTheIndex(entry, *member, index, fileIndex)) {
        return std::nullopt;
    }
    const GzipMemberStart start{position, offset};
    if (!remember(start)) {
        return std::nullopt;
    }
    return start;
}

// Walks up to FOLLOWING_RECORDS members after the candidate, adding up their sizes to get each
// position, and compares stamps and positions with the index. This rejects a chance match that the
// single-record checks let through.
bool GzipMemberLocator::followsTheIndex(TimestampOffsetMap::const_iterator entry, const Member& member,
                                        const TimestampOffsetMap& index, std::uint32_t fileIndex) {
    std::uint64_t lastOfStamp = entry->second.offset;  // of the latest record with the entry's stamp
    std::uint64_t position = lastOfStamp + member.size;
    std::uint64_t next = member.end;
    for (unsigned k = 0; k < FOLLOWING_RECORDS && next < fileSize_; ++k) {
        const std::optional<Member> following = readMember(next);
        if (!following) {
            return false;
        }
        if (following->stamp != entry->first) {
            // The records of the entry's stamp end here: the index holds the last of them, and
            // the next stamp is the entry after it.
            if (lastOfStamp != entry->second.offset) {
                return false;
            }
            entry = std::next(entry);
            // The entry may lie beyond `position` when several packets share the new stamp. With
            // packets at 1250 and 1400 the index holds 1400, which passes here and must equal
            // `lastOfStamp` when the stamp changes again.
            if (entry == index.end() || entry->first != following->stamp || entry->second.fileIndex != fileIndex ||
                entry->second.offset < position) {
                return false;
            }
        }
        lastOfStamp = position;
        position += following->size;
        next = following->end;
    }
    // At the end of the file no further stamp change can confirm the last group, so it is checked
    // here. A walk that stops at the record limit leaves its last group open.
    return next >= fileSize_ ? lastOfStamp == entry->second.offset : true;
}

// Inflates the member at `offset` and accepts it only if it holds exactly one length-prefixed
// packet; a read, inflate or parse failure gives an empty result.
std::optional<GzipMemberLocator::Member> GzipMemberLocator::readMember(std::uint64_t offset) {
    unsigned char head[HEADER_BYTES];
    if (readAt(offset, head, sizeof(head)) != sizeof(head) || !writerHeaderAt(head)) {
        return std::nullopt;
    }
    Inflater inflater;
    if (!inflater.ready) {
        return std::nullopt;
    }
    z_stream& z = inflater.stream;
    input_.resize(MEMBER_INPUT_BYTES);
    record_.resize(std::max<std::size_t>(record_.size(), MEMBER_INPUT_BYTES));
    z.next_out = record_.data();
    z.avail_out = static_cast<uInt>(record_.size());
    std::uint64_t next = offset;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (z.avail_in == 0) {
            const std::size_t got = readAt(next, input_.data(), input_.size());
            if (got == 0) {
                return std::nullopt;
            }
            next += got;
            z.next_in = input_.data();
            z.avail_in = static_cast<uInt>(got);
        }
        if (z.avail_out == 0) {
            if (record_.size() >= LARGEST_RECORD) {
                return std::nullopt;
            }
            // Growing may move the buffer, so the output pointer is set again behind the bytes
            // already written.
            record_.resize(std::min(record_.size() * 2, LARGEST_RECORD));
            z.next_out = record_.data() + z.total_out;
            z.avail_out = static_cast<uInt>(record_.size() - z.total_out);
        }
        result = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR with input or output used up only means that the next pass must refill or
        // grow; other errors end the attempt.
        if (result != Z_OK && result != Z_STREAM_END &&
            !(result == Z_BUF_ERROR && (z.avail_in == 0 || z.avail_out == 0))) {
            return std::nullopt;
        }
    }
    const auto size = static_cast<std::uint64_t>(z.total_out);
    google::protobuf::io::CodedInputStream coded(record_.data(), static_cast<int>(size));
    std::uint32_t length = 0;
    if (!coded.ReadVarint32(&length) || static_cast<std::uint64_t>(coded.CurrentPosition()) + length != size ||
        !packet_.ParseFromArray(record_.data() + coded.CurrentPosition(), static_cast<int>(length))) {
        return std::nullopt;
    }
    // The end comes from the input consumed, not from `next`, which may have read past this
    // member. The packet's stamp is multiplied by 1000 to match the index's nanoseconds: 5 becomes
    // 5000.
    return Member{size, offset + static_cast<std::uint64_t>(z.total_in), packet_.timestamp() * 1000};
}

// Keeps `starts_` strictly rising in both decompressed position and file offset. Repeating a known
// pair is fine; a different offset for the same position, or one out of order with a neighbour,
// clears `trusted_`. Between 1000 at offset 400 and 3000 at offset 900, a start for 2000 must lie
// between 400 and 900.
bool GzipMemberLocator::remember(const GzipMemberStart& start) {
    const auto [entry, added] = starts_.emplace(start.decompressed, start.fileOffset);
    if (!added) {
        trusted_ = entry->second == start.fileOffset;
        return trusted_;
    }
    const auto after = std::next(entry);
    // Position 0 is always held, so an added start has one before it.
    if (std::prev(entry)->second >= start.fileOffset || (after != starts_.end() && after->second <= start.fileOffset)) {
        starts_.erase(entry);
        trusted_ = false;
    }
    return trusted_;
}

std::optional<std::uint64_t> GzipMemberLocator::scanTo(const GzipMemberStart& low, std::uint64_t position) {
    const std::vector<GzipMemberStart> scanned = scanGzipMembersFrom(file_, low, position);
    for (const GzipMemberStart& start : scanned) {
        // The scan lists a start at the end of the file too; no member starts there.
        if (start.fileOffset >= fileSize_ || !remember(start)) {
            return std::nullopt;
        }
    }
    // The position must be a member start itself; one inside a record has no answer. The starts
    // remembered on the way still shorten later searches.
    if (scanned.back().decompressed != position) {
        return std::nullopt;
    }
    return scanned.back().fileOffset;
}

std::size_t GzipMemberLocator::readAt(std::uint64_t offset, unsigned char* into, std::size_t size) {
    // An earlier read that hit the end of the file leaves the stream failed, and the seek would
    // then do nothing. Callers get the count actually read, which is short near the end.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(file_.gcount());
}

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
