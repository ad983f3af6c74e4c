#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnello {
namespace json {

/// The text as a JSON string literal, valid UTF-8 whatever the text holds: in double quotes, with
/// double quotes, backslashes and control characters escaped; well-formed UTF-8 sequences pass
/// unchanged, and every byte that is not part of one is written as the escape of the code point
/// of the same number ("\u00e9" for the byte 0xE9, as Latin-1 reads it), so that a protobuf
/// string or a JSON reader downstream never meets invalid UTF-8 and no byte is lost.
std::string quote(const std::string& text);

/// The length of the well-formed UTF-8 sequence that starts at text[at] (1 to 4), 0 when none
/// does (a stray continuation byte, a cut, overlong or surrogate sequence, a code point above
/// U+10FFFF) or at the end.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at);

/// Whether the whole text is well-formed UTF-8.
bool isUtf8(std::string_view text);

/// The text as valid UTF-8 by the rule of quote, for a text that is no JSON (a protobuf string
/// field): well-formed sequences unchanged, every other byte as the UTF-8 of the code point of its
/// number (0xE9 as "\xc3\xa9").
std::string validUtf8(const std::string& text);

/// {"reply":"OK"}
std::string okReply();

/// {"reply":"FAIL","error":<the text as a JSON string>}
std::string failReply(const std::string& error);

}  // namespace json
}  // namespace varnello
