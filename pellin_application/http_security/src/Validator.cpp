#include <pellin_application/http_security/Validator.h>

#include <algorithm>
#include <cctype>

#include <message_board/JsonText.h>

namespace varnello {
namespace credentials {

namespace {

std::string lowered(const std::string& text) {
    std::string result = text;
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string requirement(int count, const char* label) {
    return ", at least " + std::to_string(count) + " " + label + " character(s)";
}

}  // namespace

bool Validator::validateText(const std::string& text, const std::string& userName) {
    error_.clear();
    int length = 0;
    int upper = 0;
    int lower = 0;
    int digits = 0;
    int spaces = 0;
    int special = 0;
    for (const char raw : text) {
        if (raw == '\0') {
            break;
        }
        const auto c = static_cast<unsigned char>(raw);
        ++length;
        if (std::isupper(c)) {
            ++upper;
        } else if (std::islower(c)) {
            ++lower;
        } else if (std::isdigit(c)) {
            ++digits;
        } else if (std::isspace(c)) {
            ++spaces;
        } else {
            ++special;
        }
    }
    bool valid = (spacesAllowed || spaces == 0) && length >= minLength && upper >= minUpper && lower >= minLower &&
                 digits >= minDigits && special >= minSpecial;
    if (!userName.empty() && lowered(text).find(lowered(userName)) != std::string::npos) {
        valid = false;
    }
    if (valid) {
        return true;
    }
    error_ = " must have ";
    if (!spacesAllowed) {
        error_ += "no spaces ";
    }
    const std::pair<int, const char*> minimums[] = {{minLength, ""},
                                                    {minUpper, "uppercase"},
                                                    {minLower, "lowercase"},
                                                    {minDigits, "digit"},
                                                    {minSpecial, "special"}};
    for (const auto& [count, label] : minimums) {
        if (count != 0) {
            error_ += requirement(count, label);
        }
    }
    if (!userName.empty()) {
        error_ += ", must not include username.";
    }
    return false;
}

bool Validator::validateUserName(const std::string& name) {
    *this = Validator();
    minLength = 6;
    spacesAllowed = false;
    if (validateText(name, "")) {
        // ':' and control characters separate the words of "Y-Auth" and of the digest answer: a
        // name holding one could never log in, and would split the commands that name it.
        const bool separator = std::any_of(
            name.begin(), name.end(), [](char c) { return c == ':' || std::iscntrl(static_cast<unsigned char>(c)); });
        if (separator) {
            error_ = " must not contain ':' or control characters";
        } else if (!json::isUtf8(name)) {
            // The name goes into the notices every gRPC subscriber reads, JSON texts in protobuf
            // strings, and into the user list: bytes of another encoding would end there as
            // escapes the administrator never typed.
            error_ = " must be UTF-8 text";
        } else {
            return true;
        }
    }
    error_ = "Username" + error_;
    return false;
}

bool Validator::validatePassword(const std::string& password, const std::string& userName) {
    *this = Validator();
    minLength = 8;
    minUpper = 1;
    minLower = 1;
    minDigits = 1;
    minSpecial = 1;
    spacesAllowed = false;
    if (validateText(password, userName)) {
        return true;
    }
    error_ = "Password" + error_;
    return false;
}

}  // namespace credentials
}  // namespace varnello
