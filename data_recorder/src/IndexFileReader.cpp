/*
 * Reads an index file into a map from time stamp to file number and record offset. The file holds
 * a magic number, a sized header and then one array of entries, which may be gzip compressed.
 * IndexFileReader reads the header from the plain stream, picks the parser by the compression
 * named there, and the parser goes on from where the header ended. Entries reach the caller's map
 * only after the whole array has parsed.
 */
#include <data_recorder/IndexFileReader.h>

#include <iostream>
#include <stdexcept>

#include <settings_manager/Utf8.h>

#include "ProtoStreams.h"

namespace varnello {
namespace data_recorder {

// Adds to what the map already holds, so several files can share one map; an entry with a time
// stamp already present replaces the older one.
void IndexParserBase::copyBufferContentsToTimestampOffsetMap(TimestampOffsetMap& map, std::uint16_t fileIndex) {
    for (const auto& index : buffer_.indices()) {
        map[index.timestamp()] = YrecOffset{fileIndex, index.offset()};
    }
    buffer_.Clear();
}

bool IndexParserBase::parseExactly(google::protobuf::io::ZeroCopyInputStream& input) {
    buffer_.Clear();
    // The length is that of the serialized array before compression, as IndexFileWriter sets it,
    // so it fits both the plain and the inflated stream.
    return detail::parseExactly(input, header_.length(), buffer_);
}

bool UncompressedIndexParser::readIndices(TimestampOffsetMap& map, std::uint16_t fileIndex) {
    if (!parseExactly(*stream_)) {
        buffer_.Clear();
        return false;
    }
    copyBufferContentsToTimestampOffsetMap(map, fileIndex);
    return true;
}

// The base is constructed first and takes over the pointer, so gzip_ must be built on stream_, not
// on the emptied parameter.
GzipIndexParser::GzipIndexParser(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> stream,
                                 const varnello::io::RawDataIndexHeader& header)
    : IndexParserBase(std::move(stream), header), gzip_(stream_.get(), google::protobuf::io::GzipInputStream::AUTO) {}

bool GzipIndexParser::readIndices(TimestampOffsetMap& map, std::uint16_t fileIndex) {
    if (!parseExactly(gzip_)) {
        buffer_.Clear();
        std::cerr << "Failed to parse index from bounded gzip stream" << std::endl;
        return false;
    }
    copyBufferContentsToTimestampOffsetMap(map, fileIndex);
    return true;
}

bool IndexFileReader::readHeader(varnello::io::RawDataIndexHeader& header) {
    std::uint32_t magic = 0;
    if (!detail::readVarint32(*input_, magic)) {
        return false;
    }
    if (magic != detail::INDEX_MAGIC) {
        std::cerr << "Header does not match magic number. Can't process file" << std::endl;
        return false;
    }
    std::uint32_t size = 0;
    return detail::readVarint32(*input_, size) && detail::parseExactly(*input_, size, header);
}

bool IndexFileReader::readIndices(const std::wstring& indexPath, TimestampOffsetMap& map, std::uint16_t fileIndex) {
    // The parser reads through input_, which reads from file_, so they are dropped in that order
    // before the file is closed and reused.
    parser_.reset();
    input_.reset();
    if (file_.is_open()) {
        file_.close();
    }
    file_.clear();
    file_.open(detail::toPath(indexPath), std::ios::binary | std::ios::in);
    const std::string pathText = toUtf8(indexPath, InvalidCharacters::Replace);
    if (!file_.is_open()) {
        throw std::runtime_error("Failed to open " + pathText);
    }
    input_ = std::make_shared<google::protobuf::io::IstreamInputStream>(&file_);
    varnello::io::RawDataIndexHeader header;
    if (!readHeader(header)) {
        std::cerr << "IndexFileReader: Invalid header for file " << pathText << "." << std::endl;
        return false;
    }
    if (header.compression() == varnello::io::RawDataIndexHeader::GZIP) {
        parser_ = std::make_unique<GzipIndexParser>(input_, header);
    } else {
        parser_ = std::make_unique<UncompressedIndexParser>(input_, header);
    }
    return parser_->readIndices(map, fileIndex);
}

}  // namespace data_recorder
}  // namespace varnello
