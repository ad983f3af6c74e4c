/*
 * Frames protobuf messages on a zero-copy stream and converts paths between wide and file-system
 * form. Each read uses a short-lived coded stream, whose destructor returns unread bytes, so
 * successive calls can share one input.
 */
#include "ProtoStreams.h"

#include <algorithm>
#include <climits>

#include <google/protobuf/io/coded_stream.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace data_recorder {
namespace detail {

using google::protobuf::io::CodedInputStream;

std::filesystem::path toPath(const std::wstring& path) { return std::filesystem::path(toUtf8(path)); }

std::wstring fromPath(const std::filesystem::path& path) { return fromUtf8(path.string()); }

bool parseExactly(google::protobuf::io::ZeroCopyInputStream& input, std::uint64_t length,
                  google::protobuf::MessageLite& message) {
    // PushLimit takes an int, so a longer length would not survive the cast.
    if (length > static_cast<std::uint64_t>(INT_MAX)) {
        return false;
    }
    CodedInputStream coded(&input);
    // The limit stops the parse at the record's end. Bytes still left below it mean that the input
    // ended early or the message stopped short, and the record is refused.
    coded.PushLimit(static_cast<int>(length));
    // The partial parse and the explicit check keep protobuf from logging every incomplete record.
    return message.ParsePartialFromCodedStream(&coded) && message.IsInitialized() && coded.ConsumedEntireMessage() &&
           coded.BytesUntilLimit() == 0;
}

bool readVarint32(google::protobuf::io::ZeroCopyInputStream& input, std::uint32_t& value) {
    CodedInputStream coded(&input);
    return coded.ReadVarint32(&value);
}

bool readDelimited(google::protobuf::io::ZeroCopyInputStream& input, google::protobuf::MessageLite& message) {
    std::uint32_t length = 0;
    // Without a length the message is not touched; false does not tell the end of the stream from
    // a bad record.
    return readVarint32(input, length) && parseExactly(input, length, message);
}

bool skipBytes(google::protobuf::io::ZeroCopyInputStream& input, std::uint64_t count) {
    while (count > 0) {
        // A count of 3,000,000,000 is skipped as 2,147,483,647 and then 852,516,353.
        const int step = static_cast<int>(std::min<std::uint64_t>(count, INT_MAX));
        if (!input.Skip(step)) {
            return false;
        }
        count -= static_cast<std::uint64_t>(step);
    }
    return true;
}

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
