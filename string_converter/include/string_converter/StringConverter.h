#pragma once

#include <cstdint>
#include <string>

namespace varnello::string_converter {

// The text without tabs, line feeds and carriage returns, followed by one line feed: a JSON text
// over several lines becomes exactly one line.
std::string newlineDelimit(const std::string& text);

// The text with spaces and hyphens turned into underscores and every byte that is not an ASCII
// letter, digit or underscore removed.
std::string removeSpecialCharacters(const std::string& text);

// The text with line feed, carriage return and tab written as "\n", "\r" and "\t" and every other
// control byte (below 0x20, and 0x7F) as "\x" and two hex digits: a text from outside cannot break or
// forge lines of a log. Other bytes (UTF-8 included) pass unchanged.
std::string escapeControlCharacters(const std::string& text);

// Decimal conversions with the texts and the 32-bit ranges that stored settings and clients know
// from the server's first platform. Leading blanks and a sign are accepted and trailing text is
// ignored, as the standard conversions do. Failures throw std::invalid_argument ("invalid stoi
// argument", "invalid stof argument", "invalid stod argument", "invalid stoul argument") or
// std::out_of_range ("stoi argument out of range", ...).
int toInt32(const std::string& text);
float toFloat(const std::string& text);
double toDouble(const std::string& text);
// A leading minus negates modulo 2^32 ("-1" gives 4294967295); a magnitude above 2^32 - 1 is out of range.
std::uint32_t toUint32(const std::string& text);

}  // namespace varnello::string_converter
