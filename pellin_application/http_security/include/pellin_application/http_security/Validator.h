#pragma once

// The user-name and password policy of the security API.
// Plain value: one thread at a time.

#include <string>

namespace varnello {
namespace credentials {

class Validator {
public:
    int minLength = 0;
    int minUpper = 0;
    int minLower = 0;
    int minDigits = 0;
    int minSpecial = 0;
    bool spacesAllowed = true;

    /// Counts the classes of the text (up to a zero byte) against the minimums; with a user name
    /// the text must also not contain it, in any letter case. On failure errorMessage lists every
    /// requirement.
    bool validateText(const std::string& text, const std::string& userName);
    /// At least 6 characters, no spaces, no ':' or control characters, well-formed UTF-8.
    bool validateUserName(const std::string& name);
    /// At least 8 characters with an upper-case, a lower-case, a digit and a special character, no
    /// spaces, and without the user name when one is given.
    bool validatePassword(const std::string& password, const std::string& userName);
    const std::string& errorMessage() const { return error_; }

private:
    std::string error_;
};

}  // namespace credentials
}  // namespace varnello
