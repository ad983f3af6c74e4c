#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <logging_manager/LoggedComponent.h>
#include <varnello/io/raw_data_index.pb.h>
#include <varnello/io/raw_data_index_header.pb.h>

#include <data_recorder/RecordingTypes.h>

namespace varnello {
namespace data_recorder {

/// Reads the array part of one index file into a time-stamp offset map. It never allocates by a
/// length read from the file: the header's length only bounds the parse, which must use it up.
class IndexParserBase {
public:
    IndexParserBase(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> stream,
                    const varnello::io::RawDataIndexHeader& header)
        : stream_(std::move(stream)), header_(header) {}
    virtual ~IndexParserBase() = default;
    /// False, leaving the map as it was, when the array is unreadable or not exactly `length` bytes.
    virtual bool readIndices(TimestampOffsetMap& map, std::uint16_t fileIndex) = 0;

protected:
    void copyBufferContentsToTimestampOffsetMap(TimestampOffsetMap& map, std::uint16_t fileIndex);
    /// Parses exactly the header's length from the stream into the buffer.
    bool parseExactly(google::protobuf::io::ZeroCopyInputStream& input);

    std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> stream_;
    varnello::io::RawDataIndexHeader header_;
    varnello::io::RawDataIndexArray buffer_;
};

class UncompressedIndexParser : public IndexParserBase {
public:
    using IndexParserBase::IndexParserBase;
    bool readIndices(TimestampOffsetMap& map, std::uint16_t fileIndex) override;
};

class GzipIndexParser : public IndexParserBase {
public:
    GzipIndexParser(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> stream,
                    const varnello::io::RawDataIndexHeader& header);
    bool readIndices(TimestampOffsetMap& map, std::uint16_t fileIndex) override;

private:
    google::protobuf::io::GzipInputStream gzip_;
};

/// Loads index files into a time-stamp offset map. Used by one thread at a time; messages go to
/// standard error.
class IndexFileReader : public LoggedComponent {
public:
    IndexFileReader() = default;

    /// Adds the entries of one index file under the file index; false when the file is not a
    /// usable index (the map is then unchanged). Throws std::runtime_error when it cannot be opened.
    bool readIndices(const std::wstring& indexPath, TimestampOffsetMap& map, std::uint16_t fileIndex);
    bool isOpen() const { return file_.is_open(); }

private:
    bool readHeader(varnello::io::RawDataIndexHeader& header);

    std::ifstream file_;
    // Made anew for each file: an adaptor keeps the bytes it read ahead of the previous file.
    std::shared_ptr<google::protobuf::io::IstreamInputStream> input_;
    std::unique_ptr<IndexParserBase> parser_;
};

}  // namespace data_recorder
}  // namespace varnello
