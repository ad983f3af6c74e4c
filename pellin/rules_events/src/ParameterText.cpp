/*
 * Converts setting texts to numbers and throws std::runtime_error with the key and the text when a
 * value is negative or, for the float and unsigned readers, can't be converted.
 */
#include <pellin/rules_events/ParameterText.h>

#include <exception>
#include <stdexcept>

#include <string_converter/StringConverter.h>

namespace varnello {
namespace pellin {

namespace {

std::string head(const std::string& key, const std::string& text) { return "\"" + key + "\":\"" + text + "\""; }

[[noreturn]] void throwNegative(const std::string& key, const std::string& text) {
    throw std::runtime_error("\"" + key + "\" must be positive, or zero, int value intead of:\"" + text + "\"");
}

// The conversion, its failures wrapped with the head.
template <class Convert>
auto convertWrapped(const std::string& key, const std::string& text, Convert convert) {
    // Whatever the converter throws leaves here as a std::runtime_error, so a caller's handler for
    // std::exception is enough.
    try {
        return convert(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(head(key, text) + " exception:" + e.what());
    } catch (...) {
        throw std::runtime_error(head(key, text) + " unknown exception");
    }
}

}  // namespace

float readNonNegativeFloat(const std::string& key, const std::string& text) {
    const float value = convertWrapped(key, text, string_converter::toFloat);
    // A NaN compares false and passes, as does -0.0; `ObjectStitchingGlobalParam` refuses the NaN
    // itself.
    if (value < 0.0f) {
        throwNegative(key, text);
    }
    return value;
}

std::int32_t readNonNegativeInt(const std::string& key, const std::string& text) {
    // Not wrapped: a conversion failure reaches the caller as the converter threw it.
    const std::int32_t value = string_converter::toInt32(text);
    if (value < 0) {
        throwNegative(key, text);
    }
    return value;
}

std::uint32_t readUnsigned(const std::string& key, const std::string& text) {
    return convertWrapped(key, text, string_converter::toUint32);
}

}  // namespace pellin
}  // namespace varnello
