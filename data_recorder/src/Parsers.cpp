/*
 * Reads length-prefixed packets from a recording, straight from the input or through the inflating
 * stream, using the detail helpers.
 */
#include <data_recorder/Parsers.h>

#include <iostream>

#include "MemberInflateStream.h"
#include "ProtoStreams.h"

namespace varnello {
namespace data_recorder {

void IParser::setBytePosition(std::uint64_t position) {
    // The stream only moves forward here: a position already passed leaves it where it is.
    const std::uint64_t consumed = getByteCount();
    if (position >= consumed) {
        detail::skipBytes(*input_, position - consumed);
    }
}

bool UncompressedParser::readDelimited(varnello::io::RawDataPacket& packet) {
    return detail::readDelimited(*input_, packet);
}

// The base is initialised before fileStream_, so get() reads the pointer before std::move empties
// it.
GzipParser::GzipParser(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> fileStream, std::uint64_t position)
    : IParser(std::make_shared<detail::MemberInflateStream>(fileStream.get()), position),
      fileStream_(std::move(fileStream)) {}

bool GzipParser::readDelimited(varnello::io::RawDataPacket& packet) {
    std::uint32_t length = 0;
    // A missing length is taken as the end of the records and stays silent; a length without a
    // complete packet behind it is reported.
    if (!detail::readVarint32(*input_, length)) {
        return false;
    }
    if (!detail::parseExactly(*input_, length, packet)) {
        std::cerr << "Failed to parse bounded gzip stream" << std::endl;
        return false;
    }
    return true;
}

}  // namespace data_recorder
}  // namespace varnello
