#pragma once

// Where the gzip members of a recording file start, so that a seek can begin decompressing at the
// member that holds a record instead of decompressing everything before it.

#include <cstdint>
#include <istream>
#include <optional>
#include <vector>

#include <data_recorder/RecordingTypes.h>

namespace varnello {
namespace data_recorder {
namespace detail {

/// The starts of the members that follow one another from `fileOffset` (the end of the file
/// header) in ascending order, the first at decompressed position 0. The scan decompresses each
/// member once, as reading does (gzip or zlib members); it ends at the end of the file or at the
/// first member that cannot be decompressed, whose start is the last one listed.
/// Leaves the stream in a failed state; the caller seeks it again before reading.
std::vector<GzipMemberStart> scanGzipMembers(std::istream& file, std::uint64_t fileOffset);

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

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
