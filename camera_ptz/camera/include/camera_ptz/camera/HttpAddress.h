#pragma once

// The camera address as it stands between "http://" and the path of a request URL.
//
// Threading: pure functions. Failure mode: an address that is neither a host name nor an IP literal
// (each with an optional port) gives no text, so that no character of it can move the request's
// target or credentials.

#include <string>

#include <boost/optional.hpp>

namespace ptz_camera {

/// A host name (letters, digits, '-' and '.'), an IPv4 literal or an IPv6 literal (bare, or in
/// brackets), each optionally followed by ":" and a port of 1 to 65535 (an IPv6 literal only in
/// brackets). IPv6 literals come back in brackets.
boost::optional<std::string> urlAuthority(const std::string& address);

}  // namespace ptz_camera
