#include <logging_manager/ValueText.h>

#include <array>
#include <charconv>

namespace varnello {

namespace {

template <typename Floating>
std::string shortestText(Floating value) {
    // The longest shortest form of a double, "-2.2250738585072014e-308", has 24 characters.
    std::array<char, 32> buffer{};
    const std::to_chars_result written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), written.ptr);
}

}  // namespace

std::string valueText(double value) { return shortestText(value); }

std::string valueText(float value) { return shortestText(value); }

}  // namespace varnello
