#pragma once

// The readers of the numbers that clients send as text for camera timing and stitching, and the
// range message they share. Every message starts with the key and the text in double quotes
// ("key":"text"), as clients know them. All failures throw std::runtime_error, except the integer
// reader's own std::invalid_argument ("invalid stoi argument") and std::out_of_range ("stoi argument
// out of range"), which pass unchanged.

#include <cstdint>
#include <sstream>
#include <string>

namespace varnello {
namespace pellin {

// A float of 0 or more (any finite or infinite value the text converts to; NaN passes, the range
// checks refuse it). Conversion errors: head + " exception:" + the error's text.
float readNonNegativeFloat(const std::string& key, const std::string& text);
// A 32-bit integer of 0 or more.
std::int32_t readNonNegativeInt(const std::string& key, const std::string& text);
// An unsigned 32-bit number; "-1" reads as 4294967295. Conversion errors as for the float reader.
std::uint32_t readUnsigned(const std::string& key, const std::string& text);

// "key":"value" must be in the range:[low, high]
template <class T, class B>
std::string rangeMessage(const std::string& key, const T& value, const B& low, const B& high) {
    std::ostringstream text;
    text << '"' << key << "\":\"" << value << "\" must be in the range:[" << low << ", " << high << ']';
    return text.str();
}

}  // namespace pellin
}  // namespace varnello
