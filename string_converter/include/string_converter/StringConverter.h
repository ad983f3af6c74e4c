#pragma once

#include <string>

namespace varnello::string_converter {

// The text without tabs, line feeds and carriage returns, followed by one line feed: a JSON text
// over several lines becomes exactly one line.
std::string newlineDelimit(const std::string& text);

// The text with spaces and hyphens turned into underscores and every byte that is not an ASCII
// letter, digit or underscore removed.
std::string removeSpecialCharacters(const std::string& text);

}  // namespace varnello::string_converter
