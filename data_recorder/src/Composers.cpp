/*
 * Turns raw data packets into length-prefixed records and writes them to an output stream, either
 * plain or as one gzip member per packet. Both composers share one encoder, so the decompressed
 * bytes of a record are the same in either layout. The sizes returned count the record before
 * compression.
 */
#include <data_recorder/Composers.h>

#include <stdexcept>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

namespace varnello {
namespace data_recorder {

using google::protobuf::io::CodedOutputStream;

namespace {
// Writes the varint32 size and the message into the coded stream; returns the bytes written.
std::uint64_t encodeRecord(CodedOutputStream& coded, const varnello::io::RawDataPacket& packet) {
    // ByteSizeLong also caches the sizes that SerializeWithCachedSizes relies on below, so the
    // packet must not change in between. A 300-byte message gets a 2-byte prefix and yields 302.
    const std::size_t size = packet.ByteSizeLong();
    coded.WriteVarint32(static_cast<std::uint32_t>(size));
    if (coded.HadError()) {
        throw std::runtime_error("Failed writing size");
    }
    packet.SerializeWithCachedSizes(&coded);
    if (coded.HadError()) {
        throw std::runtime_error("Failed writing packet to disk");
    }
    return CodedOutputStream::VarintSize32(static_cast<std::uint32_t>(size)) + size;
}
}  // namespace

std::uint64_t UncompressedComposer::writeDelimited(const varnello::io::RawDataPacket& packet) {
    buffer_.clear();
    std::uint64_t size = 0;
    {
        // The coded stream has to end before `buffer_` is read: its destructor hands back the
        // string space it reserved but did not fill.
        google::protobuf::io::StringOutputStream output(&buffer_);
        CodedOutputStream coded(&output);
        size = encodeRecord(coded, packet);
    }
    stream_->write(buffer_.data(), static_cast<std::streamsize>(size));
    return stream_->good() ? size : 0;
}

std::uint64_t GzipComposer::writeDelimited(const varnello::io::RawDataPacket& packet) {
    google::protobuf::io::OstreamOutputStream output(stream_.get());
    google::protobuf::io::GzipOutputStream::Options options;
    options.format = google::protobuf::io::GzipOutputStream::GZIP;
    options.buffer_size = 64 * 1024;
    options.compression_level = level_;
    google::protobuf::io::GzipOutputStream gzip(&output, options);
    std::uint64_t size = 0;
    {
        // Scoped so that unused buffer space is handed back before Close finishes the member.
        CodedOutputStream coded(&gzip);
        size = encodeRecord(coded, packet);
    }
    if (!gzip.Close()) {
        throw std::runtime_error(gzip.ZlibErrorMessage() ? gzip.ZlibErrorMessage() : "Failed writing packet to disk");
    }
    return stream_->good() ? size : 0;
}

}  // namespace data_recorder
}  // namespace varnello
