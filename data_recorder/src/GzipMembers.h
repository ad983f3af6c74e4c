#pragma once

// Where the gzip members of a recording file start, so that a seek can begin decompressing at the
// member that holds a record instead of decompressing everything before it.

#include <cstdint>
#include <istream>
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

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
