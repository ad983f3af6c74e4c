/*
 * Filters or escapes text byte by byte and turns decimal text into numbers, with no state kept
 * between calls. Each text function builds a new string in one pass over its input. The signed and
 * floating conversions hand the parsing to the standard library through one wrapper, which swaps
 * its exception messages for fixed ones. The unsigned conversion parses by hand, because
 * std::stoul works in unsigned long, whose width differs between platforms.
 */
#include <string_converter/StringConverter.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace varnello::string_converter {

namespace {

// Compares ranges rather than calling std::isalnum, whose answer depends on the C locale and could
// let bytes above 0x7F through.
bool isAsciiWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The digits after optional blanks and one sign; npos when there is no digit.
std::size_t firstDigit(const std::string& text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    negative = false;
    // Just one sign is taken and a digit must follow at once, so "+-5" and "- 5" both give npos.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
        return std::string::npos;
    }
    return i;
}

}  // namespace

std::string escapeControlCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, 0xC3 would be negative, count as below 0x20 and be escaped, which
        // would break UTF-8 text.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Four characters and the terminating null: byte 0x07 becomes \x07.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {
// The standard conversion `convert` with the fixed texts of its name ("stoi", "stof", "stod").
template <typename Convert>
auto convertWithTexts(const std::string& text, const char* name, Convert convert) {
    // The standard leaves the what() text to the library, so both failures are thrown anew with a
    // text callers can compare.
    try {
        return convert(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(std::string("invalid ") + name + " argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range(std::string(name) + " argument out of range");
    }
}
}  // namespace

int toInt32(const std::string& text) {
    return convertWithTexts(text, "stoi", [](const std::string& t) { return std::stoi(t); });
}

float toFloat(const std::string& text) {
    return convertWithTexts(text, "stof", [](const std::string& t) { return std::stof(t); });
}

double toDouble(const std::string& text) {
    return convertWithTexts(text, "stod", [](const std::string& t) { return std::stod(t); });
}

std::uint32_t toUint32(const std::string& text) {
    bool negative = false;
    const std::size_t begin = firstDigit(text, negative);
    if (begin == std::string::npos) {
        throw std::invalid_argument("invalid stoul argument");
    }
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t magnitude = 0;
    for (std::size_t i = begin; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checked after each digit, so the next step starts from at most 4294967295 and reaches at
        // most 42949672959, far within 64 bits however long the text is.
        if (magnitude > limit) {
            throw std::out_of_range("stoul argument out of range");
        }
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    // Unsigned subtraction wraps: "-4294967295" gives 1, and "-0" stays 0.
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

std::string newlineDelimit(const std::string& text) {
    std::string result;
    result.reserve(text.size() + 1);
    for (const char c : text) {
        // Nothing takes the place of a removed byte, so words parted just by a line break join.
        if (c != '\t' && c != '\n' && c != '\r') {
            result.push_back(c);
        }
    }
    result.push_back('\n');
    return result;
}

std::string removeSpecialCharacters(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' || c == '-') {
            result.push_back('_');
        } else if (isAsciiWordByte(static_cast<unsigned char>(c))) {
            result.push_back(c);
        }
    }
    return result;
}

}  // namespace varnello::string_converter
