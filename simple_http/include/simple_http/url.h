#pragma once

// A URL split into the parts an HTTP request is made of, by one hand-written pass over the text.
//
// Accepted: "scheme://[user[:password]@]host[:port][/path][?query][#fragment]", the same without
// "scheme://" (taken as http), and references without an authority ("/path?query"), which have
// no host. The scheme is compared without case and kept in lower case; an IPv6 address stands in
// brackets ("[fe80::1]") and `host()` gives it without them. A port is 1 to 65535 (empty means the
// scheme's default). A text holding a blank or a control character anywhere, an empty host after
// "://", a bad port or a bad bracketed address is no match: every part is then empty.
// User and password from the text are percent-decoded; values given to `setUser` and `setPasswd`
// are taken as they are. The fragment is never part of `target()`.
//
// Threading: a value type; a finished url may be read from several threads, changed from one.
// Failure mode: a text that does not match leaves every part empty (`valid()` false); nothing
// throws and nothing is logged.

#include <cstddef>
#include <string>
#include <string_view>

namespace simple_http {

class url {
public:
    url() = default;
    explicit url(std::string_view text);

    /// The text as given.
    const std::string& representation() const { return representation_; }
    /// The text with the password (when the text holds one) replaced by "***": for logs.
    std::string maskedText() const;

    /// True when the text matched and has a host.
    bool valid() const { return !host().empty(); }

    /// The scheme in lower case; "http" when the text has none but has a host.
    std::string_view scheme() const;
    /// The host; an IPv6 address without its brackets.
    std::string_view host() const { return part(host_); }
    /// True when the host was written in brackets (an IPv6 address).
    bool bracketedHost() const { return bracketed_; }
    /// The port as written, else the scheme's default ("443" https, "21" ftp, "80" otherwise);
    /// empty when there is no host.
    std::string_view port() const;
    /// The port as written in the text (empty when none).
    std::string_view explicitPort() const { return part(port_); }
    const std::string& user() const { return user_; }
    const std::string& passwd() const { return passwd_; }
    /// The path as written, up to "?" or "#".
    std::string_view path() const { return part(path_); }
    /// The query after "?", up to "#" (the fragment is not part of it).
    std::string_view query() const { return part(query_); }
    /// True when the text has a "?" (an empty query is still a query).
    bool hasQuery() const { return hasQuery_; }
    /// Path and query as sent in the request line: "/" stands for an empty path when there is a host.
    std::string target() const;
    /// host, or host ":" port when the port is not the scheme's default; IPv6 in brackets.
    std::string hostField() const;

    /// Replace the credentials; taken as they are (no decoding).
    void setUser(std::string_view user) { user_ = std::string(user); }
    void setPasswd(std::string_view passwd) { passwd_ = std::string(passwd); }

private:
    struct span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    std::string_view part(span s) const { return std::string_view(representation_).substr(s.offset, s.length); }
    bool parse();
    bool parseAuthority(std::size_t begin, std::size_t end);
    bool parseHostPort(std::size_t begin, std::size_t end);
    void parsePathQuery(std::size_t begin);
    void clear();

    std::string representation_;
    std::string scheme_;  // lower case
    std::string user_;
    std::string passwd_;
    span host_;
    span port_;
    span path_;
    span query_;
    span passwdText_;  // where the password stands in the text, for maskedText
    bool bracketed_ = false;
    bool hasQuery_ = false;
};

/// Letters compared without case (ASCII).
bool equalsNoCase(std::string_view a, std::string_view b);

/// The same scheme, host (without case) and port: requests that may share credentials and a connection.
bool sameOrigin(const url& a, const url& b);

/// The reference (a Location value) resolved against `base` as RFC 3986 §5.2 does; a reference
/// with its own scheme stands alone. Credentials are not carried over from `base`.
url resolveReference(const url& base, std::string_view reference);

}  // namespace simple_http
