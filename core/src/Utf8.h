#pragma once

#include <string>

namespace varnello {
namespace core {

/// UTF-8 form of a wide text (one code point per wide character); throws std::range_error
/// ("bad conversion") for a value that is no Unicode scalar.
std::string toUtf8(const std::wstring& text);
/// Wide text of a UTF-8 text; throws std::range_error ("bad conversion") for invalid UTF-8.
std::wstring fromUtf8(const std::string& text);

} // namespace core
} // namespace varnello
