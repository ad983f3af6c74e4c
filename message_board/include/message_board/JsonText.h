#pragma once

#include <string>

namespace varnello {
namespace json {

/// The text as a JSON string literal: in double quotes, with double quotes, backslashes and control
/// characters escaped. Bytes from 0x80 up (UTF-8 sequences) pass unchanged.
std::string quote(const std::string& text);

/// {"reply":"OK"}
std::string okReply();

/// {"reply":"FAIL","error":<the text as a JSON string>}
std::string failReply(const std::string& error);

}  // namespace json
}  // namespace varnello
