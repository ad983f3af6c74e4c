/*
 * Builds the byte buffers that clients and servers send: topic and data each behind a four-byte
 * length, or simply joined for the delimited format. Each call copies its input into a new shared
 * buffer, so the caller's memory is free again on return.
 */
#include <msg_asio/MessageFraming.h>

#include <cstdint>

namespace varnello {
namespace intercoms {

namespace {

void appendLength(std::vector<unsigned char>& out, std::size_t length) {
    const auto value = static_cast<std::uint32_t>(length);
    // Highest byte first, as LengthPrefixedBlockReader reads it: 258 becomes 0, 0, 1, 2.
    out.push_back(static_cast<unsigned char>(value >> 24));
    out.push_back(static_cast<unsigned char>(value >> 16));
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

}  // namespace

SharedBuffer frameLengthPrefixed(const std::string& topic, const void* data, std::size_t size) {
    // An oversized part gives null instead of a frame, since the lengths are narrowed to 32 bits
    // below.
    if (topic.size() > MAX_FRAMED_SIZE || size > MAX_FRAMED_SIZE) {
        return nullptr;
    }
    auto buffer = std::make_shared<std::vector<unsigned char>>();
    // The 8 covers both lengths: topic "ab" with 3 data bytes takes 13. An empty topic still
    // writes its four length bytes.
    buffer->reserve(8 + topic.size() + size);
    appendLength(*buffer, topic.size());
    buffer->insert(buffer->end(), topic.begin(), topic.end());
    appendLength(*buffer, size);
    const auto* bytes = static_cast<const unsigned char*>(data);
    buffer->insert(buffer->end(), bytes, bytes + size);
    return buffer;
}

SharedBuffer frameDelimited(const std::string& topic, const void* data, std::size_t size) {
    auto buffer = std::make_shared<std::vector<unsigned char>>();
    buffer->reserve(topic.size() + size);
    buffer->insert(buffer->end(), topic.begin(), topic.end());
    const auto* bytes = static_cast<const unsigned char*>(data);
    buffer->insert(buffer->end(), bytes, bytes + size);
    return buffer;
}

}  // namespace intercoms
}  // namespace varnello
