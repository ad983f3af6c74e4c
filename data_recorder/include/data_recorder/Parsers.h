#pragma once

#include <cstdint>
#include <memory>

#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <varnello/io/raw_data_packet.pb.h>

namespace varnello {
namespace data_recorder {

/// Decodes the packet records of one recording file from the stream it reads; byte counts and
/// positions are in record-layer bytes (decompressed bytes for gzip).
class IParser {
public:
    /// `position`: the record-layer position at which `input` starts, when it does not start at
    /// the beginning of the file (uncompressed) or right after the header (gzip).
    explicit IParser(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> input, std::uint64_t position = 0)
        : input_(std::move(input)), base_(position) {}
    virtual ~IParser() = default;
    /// False at the end of the records or at a record that cannot be read.
    virtual bool readDelimited(varnello::io::RawDataPacket& packet) = 0;

    std::uint64_t getByteCount() const { return base_ + static_cast<std::uint64_t>(input_->ByteCount()); }
    /// Skips forward to the record-layer position; a position already passed changes nothing.
    void setBytePosition(std::uint64_t position);

protected:
    std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> input_;

private:
    std::uint64_t base_;
};

class UncompressedParser : public IParser {
public:
    using IParser::IParser;
    bool readDelimited(varnello::io::RawDataPacket& packet) override;
};

/// Reads concatenated gzip (or zlib) members as one decompressed stream.
class GzipParser : public IParser {
public:
    /// `position`: the record-layer position of the member at which `fileStream` starts.
    explicit GzipParser(std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> fileStream,
                        std::uint64_t position = 0);
    bool readDelimited(varnello::io::RawDataPacket& packet) override;

private:
    std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> fileStream_;
};

}  // namespace data_recorder
}  // namespace varnello
