/*
 * Turns bytes into lowercase hex and hex of either case back into bytes, high digit first, so the
 * byte 0x4f and the text "4f" stand for each other.
 */
#include <pellin_application/http_security/HexCoding.h>

namespace varnello {
namespace util {

namespace {

unsigned digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return 255;
}

}  // namespace

std::string hexBytes(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0f]);
    }
    return text;
}

std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Odd length cannot form whole bytes and gives an empty result, the same as empty text, so a
    // caller cannot tell the two apart.
    if (text.size() % 2 != 0) {
        return bytes;
    }
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>((digitValue(text[i]) << 4) | digitValue(text[i + 1])));
    }
    return bytes;
}

}  // namespace util
}  // namespace varnello
