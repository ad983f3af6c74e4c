// Any text through the URL parser (and as a reference resolved against a fixed base): the parts
// lie inside the text, host and target hold no blank or control character, the port is in range,
// and the URL reassembled from its parts parses to the same parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>

#include "simple_http/url.h"

using simple_http::url;

namespace {

// The cast to unsigned matters where char is signed: a byte from 0x80 up would otherwise compare
// as negative and be refused as a control character.
bool clean(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

// Compares addresses, not contents, so a view into another string fails even when the characters
// agree. An empty part passes without a look at its pointer, since a default view points nowhere.
bool inside(std::string_view part, const std::string& text) {
    return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

// Escapes each byte outside the unreserved set, so that a separator inside a user or password
// cannot be taken for URL syntax: '@' is 0x40 and becomes "%40". The unsigned loop variable keeps
// both digit indexes within 0 to 15.
std::string percentEncoded(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string reassembled(const url& u) {
    std::string text = std::string(u.scheme()) + "://";
    if (!u.user().empty() || !u.passwd().empty()) {
        text += percentEncoded(u.user()) + ":" + percentEncoded(u.passwd()) + "@";
    }
    text += u.bracketedHost() ? "[" + std::string(u.host()) + "]" : std::string(u.host());
    if (!u.explicitPort().empty()) {
        text += ":" + std::string(u.explicitPort());
    }
    text += std::string(u.path());
    if (u.hasQuery()) {
        text += "?" + std::string(u.query());
    }
    return text;
}

void checkParts(const url& u, const std::string& input) {
    const std::string& text = u.representation();
    for (std::string_view part : {u.host(), u.explicitPort(), u.path(), u.query()}) {
        fuzz::check(inside(part, text), "a part lies inside the text", input);
    }
    fuzz::check(clean(u.host()) && clean(u.target()), "host and target without blanks or controls", input);
    // A reference such as "/path?q" also ends here: it has a path and query but no host, so only
    // port, scheme and user must be empty.
    if (!u.valid()) {
        fuzz::check(u.port().empty() && u.scheme().empty() && u.user().empty(), "no match: no parts", input);
        return;
    }
    const std::string port(u.port());
    // The tests run left to right: at least one and at most five characters are established before
    // std::stol, which throws on an empty text or an overflow.
    fuzz::check(!port.empty() && port.size() <= 5 && std::stol(port) >= 1 && std::stol(port) <= 65535, "port in range",
                input);
    fuzz::check(u.target().front() == '/', "a target begins with a slash", input);
    fuzz::check(u.target().find('#') == std::string::npos, "no fragment in the target", input);
    const url again(reassembled(u));
    fuzz::check(again.valid() && again.scheme() == u.scheme() && again.host() == u.host() && again.port() == u.port() &&
                    again.path() == u.path() && again.query() == u.query() && again.user() == u.user() &&
                    again.passwd() == u.passwd(),
                "reassembled text parses alike", input + "\n" + reassembled(u));
    // Parts are offsets into the object's own text, so a copy must point into its own string and
    // not into that of the original.
    const url copy = u;
    fuzz::check(copy.host() == u.host() && copy.target() == u.target() && inside(copy.host(), copy.representation()),
                "a copy reads the same from its own text", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);
    checkParts(url(input), input);
    // The base has a bracketed IPv6 host and a port, so relative inputs also exercise the brackets
    // and the explicit port in reassembled.
    checkParts(simple_http::resolveReference(url("http://[2001:db8::1]:8080/a/b?q"), input), input);
    return 0;
}
