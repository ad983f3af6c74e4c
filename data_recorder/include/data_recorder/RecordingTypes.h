#pragma once

#include <cstdint>
#include <map>

namespace varnello {
namespace data_recorder {

/// Layout of the records of a recording file; the numbers are those of the file header's enum.
enum ECompressionType : std::int32_t { UNCOMPRESSED = 0, GZIP = 1 };

/// Sensor packet family of a source: 0 unspecified (not written), 1 and 2 the two families.
enum ESensorType : std::int32_t { UNSPECIFIED_SENSOR = 0, SENSOR_TYPE_1 = 1, SENSOR_TYPE_2 = 2 };

/// Where one packet lies: the position of its file in the recording's ordered file list, and the
/// record-layer byte position of its length prefix (absolute in an uncompressed file; counted in
/// decompressed bytes after the header in a gzip file).
struct YrecOffset {
    std::uint32_t fileIndex = 0;
    std::uint64_t offset = 0;

    bool operator==(const YrecOffset& other) const { return fileIndex == other.fileIndex && offset == other.offset; }
};

/// The time index: packet time stamp in nanoseconds to the position of the last packet with it.
using TimestampOffsetMap = std::map<std::uint64_t, YrecOffset>;

/// Where one gzip member of a recording file starts: its record-layer (decompressed) position and
/// its byte offset in the file.
struct GzipMemberStart {
    std::uint64_t decompressed = 0;
    std::uint64_t fileOffset = 0;
};

}  // namespace data_recorder
}  // namespace varnello
