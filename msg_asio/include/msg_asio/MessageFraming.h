#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace varnello {
namespace intercoms {

using SharedBuffer = std::shared_ptr<std::vector<unsigned char>>;

/// The largest topic or payload a length field can express.
constexpr std::size_t MAX_FRAMED_SIZE = 0xFFFFFFFFu;

/// One length-prefixed message: big-endian 32-bit topic length, topic, big-endian 32-bit payload
/// length, payload. Empty when the topic or the payload is too long for its length field.
SharedBuffer frameLengthPrefixed(const std::string& topic, const void* data, std::size_t size);

/// One delimited message: the topic bytes followed by the payload bytes, nothing added.
SharedBuffer frameDelimited(const std::string& topic, const void* data, std::size_t size);

}  // namespace intercoms
}  // namespace varnello
