#include <string_converter/StringConverter.h>

namespace varnello::string_converter {

namespace {

bool isAsciiWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string newlineDelimit(const std::string& text) {
    std::string result;
    result.reserve(text.size() + 1);
    for (const char c : text) {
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
