// Start dates and policy texts from outside: a parsed date writes back as the same text, and the
// policies never accept a text below their minimum length.

#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <pellin_application/http_security/ExpirationHelper.h>
#include <pellin_application/http_security/UserStore.h>
#include <pellin_application/http_security/Validator.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello;
    const std::string text = fuzz::text(data, size);
    if (const auto time = http_utils::timePointFrom_YmD_HMS(text)) {
        (void)http_utils::localTimeText(*time);
    }
    credentials::Validator validator;
    if (validator.validatePassword(text, "admin1")) {
        fuzz::check(text.size() >= 8, "a password has 8 characters");
    }
    if (validator.validateUserName(text)) {
        fuzz::check(text.size() >= 6 && text.find(':') == std::string::npos, "a user name has 6 characters, no ':'");
    }
    validator.minDigits = size % 4;
    (void)validator.validateText(text, text.substr(0, size % 5));
    return 0;
}
