#pragma once

// Hex text of bytes and bytes of hex text, as the security API's ciphertexts travel.
// Plain functions: any thread; nothing throws for bad input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnello {
namespace util {

/// Lower-case hex, two digits per byte.
std::string hexBytes(const std::uint8_t* data, std::size_t size);

/// The same over a container of bytes; length 0 means the whole container.
template <typename Bytes>
std::string hex(const Bytes& bytes, std::size_t length = 0) {
    const std::size_t size = length == 0 || length > bytes.size() ? bytes.size() : length;
    return hexBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), size);
}

/// Bytes of a hex text: an odd length gives none; 0-9, a-f and A-F are digits, any other
/// character is 255: in the second place of a pair the byte becomes 0xff, in the first its high
/// four bits are set.
std::vector<std::uint8_t> unhex(const std::string& text);

}  // namespace util
}  // namespace varnello
