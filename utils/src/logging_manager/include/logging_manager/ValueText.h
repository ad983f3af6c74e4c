#pragma once

// Texts of numbers for log lines and error texts that must name the value they refuse.

#include <string>
#include <type_traits>

namespace varnello {

/// The shortest text that reads back (std::strtod, std::from_chars) to exactly this value: 0.1 gives
/// "0.1", -1e-7 gives "-1e-07", 3.0 gives "3"; infinities give "inf" and "-inf", NaN gives "nan" or
/// "-nan". std::to_string writes six fixed decimals instead (-1e-7 reads "-0.000000"), and a stream
/// writes six significant digits; keep those only where a fixed form is asked for.
std::string valueText(double value);

/// As for double, with the shortest text that reads back to this float (0.1f gives "0.1").
std::string valueText(float value);

/// Integers are exact in their decimal form; this overload lets templates name any number alike.
template <typename Integer, std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
std::string valueText(Integer value) {
    return std::to_string(value);
}

}  // namespace varnello
