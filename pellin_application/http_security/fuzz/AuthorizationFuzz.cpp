// Authorization values from outside, read as the login reads them: no parameter is longer than the
// value (quoted strings come back with their escapes undone), and the digest answer over them is
// 32 hex digits or nothing.

#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <simple_http/digest_authenticator.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value = fuzz::text(data, size);
    simple_http::digest_authenticator reader;
    std::string parameters[3];
    const char* names[] = {"username", "uri", "response"};
    for (int i = 0; i < 3; ++i) {
        if (reader.findSection(names[i], parameters[i], value)) {
            fuzz::check(parameters[i].size() <= value.size(), "a parameter is no longer than the value", value);
        }
    }
    simple_http::digest_authenticator expected;
    expected.challenge = value;
    expected.username = parameters[0];
    expected.passwd = "Admin#pw1";
    expected.method = "GET";
    expected.uri = parameters[1];
    const std::string& answer = expected.generateResponse();
    fuzz::check(answer.empty() || answer.size() == 32, "an MD5 answer or none", answer);
    return 0;
}
