#pragma once

// The one conversion between wide texts (UTF-32 code points on this platform) and UTF-8, used
// wherever a wide name becomes a path, a settings value or a log text.

#include <string>

namespace varnello {

enum class InvalidCharacters {
    Throw,   // std::range_error("bad conversion"): for names that are stored or open files
    Replace  // U+FFFD in their place: for texts that are only shown, such as log lines
};

// UTF-8 form of a wide text; a value that is no Unicode scalar is handled as `invalid` says.
std::string toUtf8(const std::wstring& text, InvalidCharacters invalid = InvalidCharacters::Throw);

// Wide text of a UTF-8 text; throws std::range_error("bad conversion") for invalid UTF-8
// (truncated or overlong sequences, surrogates, values beyond U+10FFFF).
std::wstring fromUtf8(const std::string& text);

}  // namespace varnello
