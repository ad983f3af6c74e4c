#pragma once

#include <map>
#include <string>

namespace varnello {
namespace intercoms {
namespace http {

/// One parsed HTTP request.
struct HttpMessage {
    /// The standard upper-case method name ("GET", "POST", ...).
    std::string method;
    /// The request target as it appeared in the request line.
    std::string url;
    /// Always empty: only requests are parsed.
    std::string status;
    /// Names exactly as received (lookups are case-sensitive); a repeated name keeps its last value;
    /// a header with an empty value is not stored.
    std::map<std::string, std::string> headers;
    /// The body; for chunked transfer coding the chunk data without the framing.
    std::string body;
};

}  // namespace http
}  // namespace intercoms
}  // namespace varnello
