/*
 * Gives the invalid-input exception its text: the constructor builds the prefixed message once and
 * keeps it, so the pointer from what() stays valid while the exception object lives.
 */
#include <core/OptionsParser.h>

#include <sstream>

namespace varnello {
namespace modules {

OptionsParser::InvalidInputError::InvalidInputError(const char* text) {
    std::ostringstream message;
    message << "Invalid input : " << text;
    message_ = message.str();
}

OptionsParser::InvalidInputError::~InvalidInputError() = default;

const char* OptionsParser::InvalidInputError::what() const noexcept { return message_.c_str(); }

OptionsParser::~OptionsParser() = default;

}  // namespace modules
}  // namespace varnello
