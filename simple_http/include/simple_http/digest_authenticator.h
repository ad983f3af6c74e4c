#pragma once

// HTTP authentication values: the challenges of a WWW-Authenticate value (RFC 7235), the Basic
// value (RFC 7617) and the Digest answer (RFC 2617 with MD5 or MD5-sess).
//
// Threading: plain values and functions; an authenticator is used from one thread at a time and
// shares no state with others.
// Failure mode: bad input is no error: a malformed challenge list ends where it stops making
// sense, and an answer that cannot be built safely (no nonce or realm, a control character in a
// value, MD5-sess without qop) is refused with false. Nothing throws and nothing is logged.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace simple_http {

struct auth_param {
    std::string name;   // as written
    std::string value;  // a quoted string without its quotes, escapes undone
};

struct auth_challenge {
    std::string scheme;   // as written, e.g. "Digest"
    std::string token68;  // the token68 form, when the challenge has one
    std::vector<auth_param> params;
    std::size_t begin = 0;  // where the challenge stands in the value it was read from
    std::size_t end = 0;
};

/// The challenges (or the one credential) of a WWW-Authenticate or Authorization value, in order.
std::vector<auth_challenge> parseChallenges(std::string_view value);

/// "Basic " and the Base64 of user ":" password, byte for byte.
std::string basicAuthorization(std::string_view user, std::string_view passwd);

/// 8 to 32 lower-case hexadecimal digits from getrandom(2); empty when it fails.
std::string randomCnonce();

/// Answers one Digest challenge. The caller sets the input views (and keeps their texts alive),
/// then calls generateAuthorization; each further call on the same object is the next answer to
/// the same nonce (nc counts up from 00000001).
class digest_authenticator {
public:
    enum qop_kind : int { qop_none = 0, qop_auth = 1, qop_auth_int = 2 };

    // Set by the caller.
    std::string_view challenge;  // one Digest challenge (or a whole WWW-Authenticate value)
    std::string_view username;
    std::string_view passwd;
    std::string_view uri;         // the request target as written in the request line
    std::string_view method;      // e.g. "GET"
    std::string_view entityBody;  // for qop auth-int; empty when none
    /// Draws the client nonce; randomCnonce when empty.
    std::function<std::string()> cnonceSource;

    // Read from the challenge.
    std::string realm;
    std::string nonce;
    std::string opaque;
    std::string algorithm;
    int qop = qop_none;

    // Computed.
    std::string cnonce;
    std::string nonceCount;  // eight lower-case hexadecimal digits
    std::string ha1;
    std::string ha2;
    std::string response;
    std::string authorization;  // the whole Authorization value, "Digest ..."

    /// Builds `authorization`; false (and `authorization` untouched) without nonce or realm, with
    /// a control character in a value it would carry, or for MD5-sess without qop.
    bool generateAuthorization();
    /// Computes `response` alone (empty when generateAuthorization would refuse).
    const std::string& generateResponse();
    /// The value of the directive `name` (whole name, without case) in `text`, or in `challenge`
    /// when `text` is empty; false, with `value` unchanged, when there is none.
    bool findSection(std::string_view name, std::string& value, std::string_view text = {}) const;

private:
    bool lookUp();
    bool computeResponse();
    std::uint32_t answers_ = 0;
};

}  // namespace simple_http
