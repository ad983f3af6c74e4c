#pragma once

// Our own encoding of what travels between a sensor and our client layer: the organised clouds in
// the body of a sensor TCP frame, the device login after the TLS handshake and the device query.
// Encoder and decoder sit side by side so that they cannot drift apart; the README describes the
// layout. Every message opens with one header: magic, version, kind, payload length (all
// little-endian). Decoders check every length before they read and refuse unknown versions and
// kinds with DecodeError. Plain functions over values: any thread.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <varnello_client/PacketHeader.h>

namespace varnello {
namespace client {
namespace wire {

constexpr std::uint32_t kMagic = 0x31464E56U;  // "VNF1" on the wire
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 12;
/// The largest payload of a login or device message; clouds are bounded by the frame cap instead.
constexpr std::size_t kMaxControlPayload = 64 * 1024;
/// The device query port of a sensor.
constexpr const char* kDeviceQueryPort = "7780";

enum class Kind : std::uint16_t {
    K7Cloud = 1,
    J9Cloud = 2,
    LoginRequest = 3,
    LoginReply = 4,
    DeviceQuery = 5,
    DeviceReply = 6,
};

/// Malformed, truncated, or of a version or kind this side does not know.
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const std::string& what) : std::runtime_error(what) {}
};

struct MessageHeader {
    std::uint16_t version = kVersion;
    Kind kind = Kind::DeviceQuery;
    std::uint32_t payloadLength = 0;
};

/// One point of an organised cloud; a NaN range means no return.
struct CloudPoint {
    float range = 0.0F;
    float azimuth = 0.0F;
    float elevation = 0.0F;
    float intensity = 0.0F;
};

/// An organised cloud: rows × columns points, row after row.
struct Cloud {
    std::uint64_t sequence = 0;
    std::uint64_t timestamp = 0;  // nanoseconds since 1970
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::vector<CloudPoint> points;
};

struct LoginRequest {
    std::string user;
    std::string password;
};

struct LoginReply {
    bool accepted = false;
    std::string reason;
};

/// The answer to a device query: the device properties ("model", "serialNumber", ...).
struct DeviceReply {
    std::map<std::string, std::string> properties;
};

constexpr std::size_t kCloudFixedSize = 24;
constexpr std::size_t kPointSize = 16;

namespace detail {

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void u8(std::uint8_t value) { out_.push_back(value); }
    void u16(std::uint16_t value) { little(value, 2); }
    void u32(std::uint32_t value) { little(value, 4); }
    void u64(std::uint64_t value) { little(value, 8); }
    void f32(float value) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        u32(bits);
    }
    void text(const std::string& value) {
        if (value.size() > std::numeric_limits<std::uint16_t>::max()) {
            throw DecodeError("text too long to encode");
        }
        u16(static_cast<std::uint16_t>(value.size()));
        out_.insert(out_.end(), value.begin(), value.end());
    }

private:
    void little(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    std::vector<std::uint8_t>& out_;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t left() const { return size_ - at_; }
    std::uint8_t u8() { return static_cast<std::uint8_t>(little(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(little(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
    std::uint64_t u64() { return little(8); }
    float f32() {
        const std::uint32_t bits = u32();
        float value = 0.0F;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string text() {
        const std::size_t length = u16();
        need(length);
        std::string value(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return value;
    }
    /// A message must hold exactly its fields: trailing bytes are refused.
    void expectEnd() const {
        if (left() != 0) {
            throw DecodeError("trailing bytes after the message's fields");
        }
    }
    void need(std::size_t bytes) const {
        if (bytes > left()) {
            throw DecodeError("message truncated");
        }
    }

private:
    std::uint64_t little(int bytes) {
        need(static_cast<std::size_t>(bytes));
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= std::uint64_t{data_[at_ + static_cast<std::size_t>(i)]} << (8 * i);
        }
        at_ += static_cast<std::size_t>(bytes);
        return value;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

inline bool knownKind(std::uint16_t kind) { return kind >= 1 && kind <= 6; }

inline std::vector<std::uint8_t> withHeader(Kind kind, std::vector<std::uint8_t> payload, std::size_t prefix = 0) {
    std::vector<std::uint8_t> out;
    out.reserve(prefix + kHeaderSize + payload.size());
    out.resize(prefix);
    Writer writer(out);
    writer.u32(kMagic);
    writer.u16(kVersion);
    writer.u16(static_cast<std::uint16_t>(kind));
    writer.u32(static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace detail

/// The header at data; checks magic, version and kind, and that the payload fits in size.
inline MessageHeader decodeHeader(const std::uint8_t* data, std::size_t size) {
    detail::Reader reader(data, size);
    if (reader.u32() != kMagic) {
        throw DecodeError("bad magic");
    }
    MessageHeader header;
    header.version = reader.u16();
    if (header.version != kVersion) {
        throw DecodeError("unknown version " + std::to_string(header.version));
    }
    const std::uint16_t kind = reader.u16();
    if (!detail::knownKind(kind)) {
        throw DecodeError("unknown kind " + std::to_string(kind));
    }
    header.kind = static_cast<Kind>(kind);
    header.payloadLength = reader.u32();
    return header;
}

/// The header of a whole message, which must hold exactly its payload and be of the kind expected.
inline detail::Reader openMessage(const std::uint8_t* data, std::size_t size, Kind expected) {
    const MessageHeader header = decodeHeader(data, size);
    if (header.kind != expected) {
        throw DecodeError("unexpected kind " + std::to_string(static_cast<unsigned>(header.kind)));
    }
    if (header.payloadLength != size - kHeaderSize) {
        throw DecodeError("payload length does not match the message");
    }
    return detail::Reader(data + kHeaderSize, header.payloadLength);
}

inline std::vector<std::uint8_t> encodeLoginRequest(const LoginRequest& login) {
    std::vector<std::uint8_t> payload;
    detail::Writer writer(payload);
    writer.text(login.user);
    writer.text(login.password);
    return detail::withHeader(Kind::LoginRequest, std::move(payload));
}

inline LoginRequest decodeLoginRequest(const std::uint8_t* data, std::size_t size) {
    detail::Reader reader = openMessage(data, size, Kind::LoginRequest);
    LoginRequest login;
    login.user = reader.text();
    login.password = reader.text();
    reader.expectEnd();
    return login;
}

inline std::vector<std::uint8_t> encodeLoginReply(const LoginReply& reply) {
    std::vector<std::uint8_t> payload;
    detail::Writer writer(payload);
    writer.u8(reply.accepted ? 1 : 0);
    writer.text(reply.reason);
    return detail::withHeader(Kind::LoginReply, std::move(payload));
}

inline LoginReply decodeLoginReply(const std::uint8_t* data, std::size_t size) {
    detail::Reader reader = openMessage(data, size, Kind::LoginReply);
    LoginReply reply;
    const std::uint8_t accepted = reader.u8();
    if (accepted > 1) {
        throw DecodeError("bad accepted flag");
    }
    reply.accepted = accepted == 1;
    reply.reason = reader.text();
    reader.expectEnd();
    return reply;
}

inline std::vector<std::uint8_t> encodeDeviceQuery() { return detail::withHeader(Kind::DeviceQuery, {}); }

inline void decodeDeviceQuery(const std::uint8_t* data, std::size_t size) {
    openMessage(data, size, Kind::DeviceQuery).expectEnd();
}

inline std::vector<std::uint8_t> encodeDeviceReply(const DeviceReply& reply) {
    std::vector<std::uint8_t> payload;
    detail::Writer writer(payload);
    if (reply.properties.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw DecodeError("too many properties to encode");
    }
    writer.u16(static_cast<std::uint16_t>(reply.properties.size()));
    for (const auto& [key, value] : reply.properties) {
        writer.text(key);
        writer.text(value);
    }
    return detail::withHeader(Kind::DeviceReply, std::move(payload));
}

inline DeviceReply decodeDeviceReply(const std::uint8_t* data, std::size_t size) {
    detail::Reader reader = openMessage(data, size, Kind::DeviceReply);
    DeviceReply reply;
    const std::size_t count = reader.u16();
    for (std::size_t i = 0; i < count; ++i) {
        std::string key = reader.text();
        reply.properties[key] = reader.text();
    }
    reader.expectEnd();
    return reply;
}

/// The packet-type byte of a frame that carries a cloud of that kind: 0 K7, 1 J9.
inline std::uint8_t packetTypeOf(Kind kind) { return kind == Kind::J9Cloud ? 1 : 0; }

/// A whole sensor TCP frame: the 20-byte frame header (bytes 8-18 zero, byte 19 the packet type)
/// and the cloud message as its body. The cloud's point count must be rows × columns.
inline std::vector<std::uint8_t> encodeCloudFrame(Kind kind, const Cloud& cloud) {
    if (kind != Kind::K7Cloud && kind != Kind::J9Cloud) {
        throw DecodeError("not a cloud kind");
    }
    if (cloud.points.size() != std::uint64_t{cloud.rows} * cloud.columns) {
        throw DecodeError("point count is not rows times columns");
    }
    const std::uint64_t frameSize =
        PacketHeader::kSize + kHeaderSize + kCloudFixedSize + kPointSize * std::uint64_t{cloud.points.size()};
    if (frameSize > std::numeric_limits<std::uint32_t>::max()) {
        throw DecodeError("cloud too large for one frame");
    }
    std::vector<std::uint8_t> payload;
    payload.reserve(static_cast<std::size_t>(frameSize) - PacketHeader::kSize - kHeaderSize);
    detail::Writer writer(payload);
    writer.u64(cloud.sequence);
    writer.u64(cloud.timestamp);
    writer.u32(cloud.rows);
    writer.u32(cloud.columns);
    for (const CloudPoint& point : cloud.points) {
        writer.f32(point.range);
        writer.f32(point.azimuth);
        writer.f32(point.elevation);
        writer.f32(point.intensity);
    }
    std::vector<std::uint8_t> frame = detail::withHeader(kind, std::move(payload), PacketHeader::kSize);
    const PacketHeader header = PacketHeader::make(static_cast<std::uint32_t>(frameSize), packetTypeOf(kind));
    std::memcpy(frame.data(), header.bytes.data(), PacketHeader::kSize);
    return frame;
}

/// A whole frame's cloud with its points still in the frame's bytes (range, azimuth, elevation,
/// intensity as float32 little-endian, row after row); valid while those bytes live.
struct CloudFrameView {
    std::uint64_t sequence = 0;
    std::uint64_t timestamp = 0;  // nanoseconds since 1970
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    const std::uint8_t* points = nullptr;
};

/// The cloud of a whole frame without copying its points; kind tells which of K7 and J9 it was.
/// Checks the frame header's signature and size, the packet type against the message kind, and
/// the point count.
inline CloudFrameView viewCloudFrame(const std::uint8_t* data, std::size_t size, Kind& kind) {
    if (size < PacketHeader::kSize) {
        throw DecodeError("frame shorter than its header");
    }
    const PacketHeader frameHeader = PacketHeader::from(data);
    if (frameHeader.signature() != PacketHeader::kSignature || frameHeader.size() != size) {
        throw DecodeError("bad frame header");
    }
    const std::uint8_t* body = data + PacketHeader::kSize;
    const std::size_t bodySize = size - PacketHeader::kSize;
    kind = decodeHeader(body, bodySize).kind;
    if ((kind != Kind::K7Cloud && kind != Kind::J9Cloud) || packetTypeOf(kind) != frameHeader.packetType()) {
        throw DecodeError("frame does not carry a cloud of its packet type");
    }
    detail::Reader reader = openMessage(body, bodySize, kind);
    CloudFrameView view;
    view.sequence = reader.u64();
    view.timestamp = reader.u64();
    view.rows = reader.u32();
    view.columns = reader.u32();
    const std::uint64_t count = std::uint64_t{view.rows} * view.columns;
    if (count != reader.left() / kPointSize || reader.left() % kPointSize != 0) {
        throw DecodeError("point count does not match the payload");
    }
    view.points = body + kHeaderSize + kCloudFixedSize;
    return view;
}

/// The cloud of a whole frame, its points copied out; checked as viewCloudFrame checks it.
inline Cloud decodeCloudFrame(const std::uint8_t* data, std::size_t size, Kind& kind) {
    const CloudFrameView view = viewCloudFrame(data, size, kind);
    Cloud cloud;
    cloud.sequence = view.sequence;
    cloud.timestamp = view.timestamp;
    cloud.rows = view.rows;
    cloud.columns = view.columns;
    cloud.points.resize(static_cast<std::size_t>(std::uint64_t{view.rows} * view.columns));
    detail::Reader reader(view.points, cloud.points.size() * kPointSize);
    for (CloudPoint& point : cloud.points) {
        point.range = reader.f32();
        point.azimuth = reader.f32();
        point.elevation = reader.f32();
        point.intensity = reader.f32();
    }
    return cloud;
}

}  // namespace wire
}  // namespace client
}  // namespace varnello
