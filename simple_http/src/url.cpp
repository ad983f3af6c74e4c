/*
 * Splits a URL into its parts and resolves references against a base. The constructor runs parse,
 * which finds the scheme, passes the authority to parseAuthority and parseHostPort, and leaves the
 * rest to parsePathQuery. Host, port, path and query are kept as offsets into representation_, so
 * that text must not change after parsing; scheme, user and password are strings of their own
 * because they are lower-cased or decoded. resolveReference builds a new text and parses it again,
 * so its result passes the same checks.
 */
#include "simple_http/url.h"

#include <algorithm>

namespace simple_http {

namespace {

// The space, 0x20, counts too. The cast keeps bytes above 0x7f, negative in a signed char, from
// being taken for controls.
bool isBlankOrControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII only and independent of the locale, as schemes and host names need.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Requires isHexDigit(c); 'B' becomes 'b' - 'a' + 10 = 11.
int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    return lower(c) - 'a' + 10;
}

// "%" followed by two hexadecimal digits is the byte they name; any other "%" stays as it is.
std::string percentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test comes first, so a "%" near the end never reads past it. "a%40b" gives
        // "a@b" (4 * 16 + 0 = 64).
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skips the two digits. The decoded byte is not looked at again: "%2541" becomes
            // "%41", not "A".
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// Length of a scheme at the start of the text followed by ":" (RFC 3986: ALPHA *( ALPHA / DIGIT
// / "+" / "-" / "." )); 0 when there is none.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAlpha(text[0])) {
        return 0;
    }
    std::size_t i = 1;
    while (i < text.size() &&
           (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    return (i < text.size() && text[i] == ':') ? i : 0;
}

bool hasBlankOrControl(std::string_view text) { return std::any_of(text.begin(), text.end(), isBlankOrControl); }

// Exact comparison suffices, since url stores schemes in lower case. Any scheme other than https
// and ftp gets 80.
std::string_view defaultPort(std::string_view scheme) {
    if (scheme == "https") {
        return "443";
    }
    if (scheme == "ftp") {
        return "21";
    }
    return "80";
}

// RFC 3986 §5.2.4.
std::string withoutDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            // Removes only "/.", so the second slash begins the next segment: "/./b" becomes "/b".
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../" || input == "/..") {
            // Keeps a slash in front of what follows. For "/a/b/../c" the output is "/a/b" here
            // and the input becomes "/c"; erasing from the last slash leaves "/a", and the result
            // is "/a/c".
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t last = output.rfind('/');
            // With nothing left to erase the output stays empty, so surplus ".." segments cannot
            // climb above the root.
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts at 1 to pass over the segment's own leading slash. At least one
            // character is therefore moved, so the loop ends.
            const std::size_t next = input.find('/', 1);
            const std::size_t count = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, count));
            input.remove_prefix(count);
        }
    }
    return output;
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

url::url(std::string_view text) : representation_(text) {
    if (!parse()) {
        clear();
    }
}

// A failed parse may already have stored a scheme, user or host; clearing them keeps a half-read
// URL from being used.
void url::clear() {
    scheme_.clear();
    user_.clear();
    passwd_.clear();
    host_ = port_ = path_ = query_ = passwdText_ = span{};
    bracketed_ = false;
    hasQuery_ = false;
}

bool url::parse() {
    const std::string_view text(representation_);
    if (text.empty() || hasBlankOrControl(text)) {
        return false;
    }
    std::size_t authority = 0;
    const std::size_t length = schemeLength(text);
    // The colon alone is no proof of a scheme: "localhost:80" also has a scheme length, 9, but
    // lacks "://" and is read as host and port.
    if (length > 0 && text.substr(length, 3) == "://") {
        for (std::size_t i = 0; i < length; ++i) {
            scheme_ += lower(text[i]);
        }
        authority = length + 3;
    } else if (text.substr(0, 2) == "//") {
        // Leaves scheme_ empty; scheme() then answers "http" because there is a host.
        authority = 2;
    } else if (text[0] == '/' || text[0] == '?' || text[0] == '#') {
        // A reference without an authority: no host.
        parsePathQuery(0);
        return true;
    }
    // A text such as "example.org/x" arrives here with authority 0, so its first part is taken as
    // the host.
    std::size_t end = text.find_first_of("/?#", authority);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    if (!parseAuthority(authority, end)) {
        return false;
    }
    parsePathQuery(end);
    return true;
}

bool url::parseAuthority(std::size_t begin, std::size_t end) {
    const std::string_view text(representation_);
    // The last "@" before the path separates the user information, so "a@b@host" has the user
    // "a@b". One in the path or query is not seen.
    const std::size_t at = text.substr(0, end).rfind('@');
    if (at != std::string_view::npos && at >= begin) {
        const std::string_view info = text.substr(begin, at - begin);
        // The first colon ends the user name; later ones belong to the password.
        const std::size_t colon = info.find(':');
        user_ = percentDecoded(info.substr(0, colon));
        if (colon != std::string_view::npos) {
            passwd_ = percentDecoded(info.substr(colon + 1));
            passwdText_ = span{begin + colon + 1, info.size() - colon - 1};
        }
        begin = at + 1;
    }
    return parseHostPort(begin, end);
}

bool url::parseHostPort(std::size_t begin, std::size_t end) {
    const std::string_view text(representation_);
    std::size_t portStart = end;
    // An IPv6 address has colons of its own, so it must stand in brackets. In "[::1]:8080" the
    // bracket closes at 4, the host is offset 1, length 3, and the port starts at 6.
    if (begin < end && text[begin] == '[') {
        const std::size_t close = text.find(']', begin);
        if (close == std::string_view::npos || close >= end || close == begin + 1) {
            return false;
        }
        const std::string_view address = text.substr(begin + 1, close - begin - 1);
        if (!std::all_of(address.begin(), address.end(),
                         [](char c) { return isHexDigit(c) || c == ':' || c == '.'; })) {
            return false;
        }
        host_ = span{begin + 1, address.size()};
        bracketed_ = true;
        if (close + 1 < end) {
            if (text[close + 1] != ':') {
                return false;
            }
            portStart = close + 2;
        }
    } else {
        // Without brackets the first colon starts the port, so a bare "fe80::1" leaves ":1" as the
        // port and is rejected below.
        const std::size_t colon = text.substr(0, end).find(':', begin);
        const std::size_t hostEnd = colon == std::string_view::npos ? end : colon;
        const std::string_view name = text.substr(begin, hostEnd - begin);
        if (name.empty() || name.find_first_of("[]") != std::string_view::npos) {
            return false;
        }
        host_ = span{begin, name.size()};
        portStart = colon == std::string_view::npos ? end : colon + 1;
    }
    const std::string_view digits = text.substr(portStart, end - portStart);
    if (digits.empty()) {
        return true;  // no port, or an empty one: the scheme's default
    }
    // At most five digits, tested before std::stol, which therefore can neither overflow nor
    // throw.
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return false;
    }
    const long value = std::stol(std::string(digits));
    if (value < 1 || value > 65535) {
        return false;
    }
    port_ = span{portStart, digits.size()};
    return true;
}

void url::parsePathQuery(std::size_t begin) {
    const std::string_view text(representation_);
    // The fragment stays outside both path_ and query_, and a "?" after the "#" does not start a
    // query.
    std::size_t end = text.find('#', begin);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    const std::size_t question = text.substr(0, end).find('?', begin);
    const std::size_t pathEnd = question == std::string_view::npos ? end : question;
    path_ = span{begin, pathEnd - begin};
    if (question != std::string_view::npos) {
        // Kept apart from the length, so that "/a?" with its empty query stays distinct from "/a".
        hasQuery_ = true;
        query_ = span{question + 1, end - question - 1};
    }
}

std::string url::maskedText() const {
    if (passwdText_.length == 0) {
        return representation_;
    }
    std::string text = representation_;
    text.replace(passwdText_.offset, passwdText_.length, "***");
    return text;
}

std::string_view url::scheme() const {
    if (!scheme_.empty()) {
        return scheme_;
    }
    return host().empty() ? std::string_view() : std::string_view("http");
}

// The port as written, otherwise the scheme's default; empty when there is no host.
std::string_view url::port() const {
    if (port_.length > 0 || host().empty()) {
        return part(port_);
    }
    return defaultPort(scheme());
}

std::string url::target() const {
    std::string result(path());
    if (result.empty() && !host().empty()) {
        result = "/";
    }
    if (hasQuery_) {
        result += '?';
        result += query();
    }
    return result;
}

std::string url::hostField() const {
    std::string result = bracketed_ ? "[" + std::string(host()) + "]" : std::string(host());
    if (port_.length > 0 && explicitPort() != defaultPort(scheme())) {
        result += ':';
        result += explicitPort();
    }
    return result;
}

bool sameOrigin(const url& a, const url& b) {
    return a.valid() && b.valid() && a.scheme() == b.scheme() && equalsNoCase(a.host(), b.host()) &&
           a.port() == b.port();
}

// Returns an empty url when the reference is empty, holds a blank or control character, or needs a
// base that is not valid.
url resolveReference(const url& base, std::string_view reference) {
    if (reference.empty() || hasBlankOrControl(reference)) {
        return url();
    }
    const std::size_t length = schemeLength(reference);
    if (length > 0) {
        return url(reference);
    }
    if (!base.valid()) {
        return url();
    }
    // Built from hostField, so the base's user and password do not pass into the result.
    const std::string authority = std::string(base.scheme()) + "://" + base.hostField();
    if (reference.substr(0, 2) == "//") {
        return url(std::string(base.scheme()) + ":" + std::string(reference));
    }
    const std::string_view withoutFragment = reference.substr(0, reference.find('#'));
    const std::size_t question = withoutFragment.find('?');
    const std::string_view refPath = withoutFragment.substr(0, question);
    std::string path;
    std::string query;
    bool hasQuery = question != std::string_view::npos;
    if (hasQuery) {
        query = std::string(withoutFragment.substr(question + 1));
    }
    if (refPath.empty()) {
        path = std::string(base.path());
        // The base's query survives only when the reference has neither path nor query, as with
        // "#top"; "?x=1" replaces it.
        if (!hasQuery && base.hasQuery()) {
            hasQuery = true;
            query = std::string(base.query());
        }
    } else if (refPath[0] == '/') {
        path = withoutDotSegments(refPath);
    } else {
        const std::string_view basePath = base.path();
        const std::size_t slash = basePath.rfind('/');
        // Replaces everything after the base's last slash: "/a/b" with "../c" merges to "/a/../c"
        // and ends as "/c".
        const std::string merged = basePath.empty() ? "/" + std::string(refPath)
                                                    : std::string(basePath.substr(0, slash + 1)) + std::string(refPath);
        path = withoutDotSegments(merged);
    }
    // Without the slash the path would run into the host name or port in the text built below.
    if (!path.empty() && path[0] != '/') {
        path.insert(path.begin(), '/');
    }
    return url(authority + path + (hasQuery ? "?" + query : std::string()));
}

}  // namespace simple_http
