/*
 * Computes the Authorization values for HTTP Basic and for Digest with MD5 or MD5-sess. For
 * Digest, lookUp must run first: it reads the challenge into the members and picks the qop, and
 * computeResponse then hashes those members. generateResponse and generateAuthorization both run
 * this pair, the latter also writing the header value. The members keep the result of the last
 * run, so one object must not be used by two threads at once.
 */
#include "simple_http/digest_authenticator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include <openssl/evp.h>
#include <sys/random.h>

#include "simple_http/url.h"

namespace simple_http {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// High half of each byte first: 0x3f gives "3f".
std::string hex(const unsigned char* bytes, std::size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += hexDigits[bytes[i] >> 4];
        text += hexDigits[bytes[i] & 15];
    }
    return text;
}

// The MD5 of the concatenated pieces in lower-case hexadecimal; empty if the digest fails.
std::string md5Hex(std::initializer_list<std::string_view> pieces) {
    // The one-shot EVP_Digest takes one contiguous input, so the pieces are joined first.
    std::string input;
    for (std::string_view piece : pieces) {
        input.append(piece);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    return hex(digest.data(), length);
}

// getrandom may be interrupted by a signal or return fewer bytes than asked, hence the loop. On
// false the buffer may be partly filled and must not be used.
bool randomBytes(unsigned char* out, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(out + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// Goes through unsigned char because a plain char may be signed, and a UTF-8 byte such as 0xc3
// would then be negative and count as a control character.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A quoted-string: '"' and '\' escaped with a backslash.
void appendQuoted(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += "=\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

}  // namespace

std::string basicAuthorization(std::string_view user, std::string_view passwd) {
    std::string joined;
    joined.reserve(user.size() + 1 + passwd.size());
    joined.append(user).append(":").append(passwd);
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // appends. "ab:c" has 4 bytes: 4 * 2 + 1 = 9 reserved, 8 returned, and the resize drops the
    // NUL.
    std::string encoded(4 * ((joined.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(joined.data()), static_cast<int>(joined.size()));
    encoded.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

// Returns an empty text when no random bytes can be had; computeResponse then refuses to answer.
std::string randomCnonce() {
    unsigned char draw = 0;
    // 25 lengths (8 to 32): bytes from 250 up would favour the first six, so they are drawn again.
    do {
        if (!randomBytes(&draw, 1)) {
            return {};
        }
    } while (draw >= 250);
    // A draw of 57 gives 57 % 25 = 7 and so 15 characters; the longest result, 32, is the size of
    // the array below.
    const std::size_t length = 8 + draw % 25;
    std::array<unsigned char, 32> bytes{};
    if (!randomBytes(bytes.data(), length)) {
        return {};
    }
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += hexDigits[bytes[i] & 15];
    }
    return text;
}

// The first parameter of that name wins, in whichever challenge it stands. value is left untouched
// when there is none, so callers clear it beforehand. An empty text means the challenge member.
bool digest_authenticator::findSection(std::string_view name, std::string& value, std::string_view text) const {
    for (const auth_challenge& found : parseChallenges(text.empty() ? challenge : text)) {
        for (const auth_param& param : found.params) {
            if (equalsNoCase(param.name, name)) {
                value = param.value;
                return true;
            }
        }
    }
    return false;
}

bool digest_authenticator::lookUp() {
    // Clears the values of an earlier challenge, since opaque and algorithm may be missing from
    // this one.
    realm.clear();
    nonce.clear();
    opaque.clear();
    algorithm.clear();
    if (!findSection("nonce", nonce) || !findSection("realm", realm)) {
        return false;
    }
    findSection("opaque", opaque);
    findSection("algorithm", algorithm);
    std::string qopList;
    qop = qop_none;
    if (findSection("qop", qopList)) {
        // The list is compared as a whole: "auth,auth-int" is not equal to "auth-int" and gives
        // qop_auth.
        qop = (equalsNoCase(qopList, "auth-int") && !entityBody.empty()) ? qop_auth_int : qop_auth;
    }
    if (qop == qop_none && equalsNoCase(algorithm, "MD5-sess")) {
        return false;  // MD5-sess needs a client nonce, which only qop carries
    }
    // These values are copied into the header, where a CR or LF would end the line. The password
    // is not tested because it only enters a hash.
    return !hasControl(username) && !hasControl(uri) && !hasControl(realm) && !hasControl(nonce) && !hasControl(opaque);
}

bool digest_authenticator::computeResponse() {
    if (qop != qop_none) {
        // Drawn before ha1, which includes it for MD5-sess. A caller's source makes the answer
        // reproducible.
        cnonce = cnonceSource ? cnonceSource() : randomCnonce();
        if (cnonce.empty() || hasControl(cnonce)) {
            return false;
        }
        // Eight hexadecimal digits and the NUL: a count of 10 is written "0000000a". The same text
        // goes into the hash and the header, which must agree.
        std::array<char, 9> count{};
        std::snprintf(count.data(), count.size(), "%08x", static_cast<unsigned>(++answers_));
        nonceCount = count.data();
    }
    ha1 = md5Hex({username, ":", realm, ":", passwd});
    if (equalsNoCase(algorithm, "MD5-sess")) {
        // Hashes the hexadecimal text of the first ha1, not its raw bytes.
        ha1 = md5Hex({ha1, ":", nonce, ":", cnonce});
    }
    if (qop == qop_auth_int) {
        ha2 = md5Hex({method, ":", uri, ":", md5Hex({entityBody})});
    } else {
        ha2 = md5Hex({method, ":", uri});
    }
    // A challenge without qop gets the older form, which has no count or client nonce.
    if (qop == qop_none) {
        response = md5Hex({ha1, ":", nonce, ":", ha2});
    } else {
        response = md5Hex(
            {ha1, ":", nonce, ":", nonceCount, ":", cnonce, ":", qop == qop_auth ? "auth" : "auth-int", ":", ha2});
    }
    return !response.empty();
}

// The reference is to the member, so the next run overwrites what it shows; empty means no answer
// could be made.
const std::string& digest_authenticator::generateResponse() {
    response.clear();
    if (!lookUp() || !computeResponse()) {
        response.clear();
    }
    return response;
}

// On false, authorization still holds its earlier value, so callers must test the result before
// reading it.
bool digest_authenticator::generateAuthorization() {
    if (!lookUp() || !computeResponse()) {
        return false;
    }
    const bool sess = equalsNoCase(algorithm, "MD5-sess");
    std::string value;
    value.reserve(username.size() + realm.size() + nonce.size() + uri.size() + opaque.size() + cnonce.size() + 160);
    value += "Digest ";
    appendQuoted(value, "username", username);
    value += ", ";
    appendQuoted(value, "realm", realm);
    value += ", ";
    appendQuoted(value, "nonce", nonce);
    value += ", ";
    appendQuoted(value, "uri", uri);
    if (qop != qop_none) {
        // qop, algorithm and nc are written without quotes, as the Digest syntax requires, while
        // the text values go through appendQuoted.
        value += qop == qop_auth ? ", qop=auth" : ", qop=auth-int";
    }
    value += sess ? ", algorithm=MD5-sess" : ", algorithm=MD5";
    if (qop != qop_none) {
        value += ", nc=" + nonceCount + ", ";
        appendQuoted(value, "cnonce", cnonce);
    }
    value += ", ";
    appendQuoted(value, "response", response);
    // The server expects its opaque value back unchanged; it is left out when none was given.
    if (!opaque.empty()) {
        value += ", ";
        appendQuoted(value, "opaque", opaque);
    }
    authorization = std::move(value);
    return true;
}

}  // namespace simple_http
