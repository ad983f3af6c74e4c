#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <varnello/io/raw_data_packet.pb.h>

namespace varnello {
namespace data_recorder {

/// Encodes packet records into the recording file stream it shares with its writer.
class IComposer {
public:
    explicit IComposer(std::shared_ptr<std::ostream> stream) : stream_(std::move(stream)) {}
    virtual ~IComposer() = default;
    /// Writes one record (varint32 size and the message); returns its record-layer size (varint plus
    /// message), or 0 when the stream has gone bad. Throws std::runtime_error on an encoder failure.
    virtual std::uint64_t writeDelimited(const varnello::io::RawDataPacket& packet) = 0;

protected:
    std::shared_ptr<std::ostream> stream_;
};

/// Records written as they are.
class UncompressedComposer : public IComposer {
public:
    using IComposer::IComposer;
    std::uint64_t writeDelimited(const varnello::io::RawDataPacket& packet) override;

private:
    std::string buffer_;  // reused from record to record
};

/// Each record one finished gzip member, so that no compression state outlives a record.
class GzipComposer : public IComposer {
public:
    GzipComposer(std::shared_ptr<std::ostream> stream, int level) : IComposer(std::move(stream)), level_(level) {}
    std::uint64_t writeDelimited(const varnello::io::RawDataPacket& packet) override;

private:
    int level_;
};

}  // namespace data_recorder
}  // namespace varnello
