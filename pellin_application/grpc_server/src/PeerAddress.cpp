/*
 * Extracts the client's address from a gRPC peer text. Percent escapes are decoded first, so an
 * escaped bracket counts as one character when positions are measured from the colons. A text
 * without two colons gives an empty string.
 */
#include <pellin_application/grpc_server/PeerAddress.h>

#include <cctype>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

int hexValue(char c) {
    static const std::string digits = "0123456789abcdef";
    const std::size_t at = digits.find(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string decodePercentEscapes(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the percent sign; a broken escape is copied unchanged. "%5B"
        // gives 5 * 16 + 11 = 91, an opening bracket.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

std::string clientIpFromPeer(const std::string& peer) {
    const std::string text = decodePercentEscapes(peer);
    const std::size_t first = text.find(':');
    const std::size_t last = text.rfind(':');
    if (first == std::string::npos || first >= last) {
        return {};
    }
    if (text.compare(0, first, "ipv6") == 0) {
        // "ipv6:[address]:port": from two past the first colon to one before the last.
        const std::size_t begin = first + 2;
        // For "ipv6:[ab]:80" the colons are at 4 and 9, so begin is 6, end is 8 and the result is
        // "ab".
        const std::size_t end = last - 1;
        if (begin > end) {
            return {};
        }
        return text.substr(begin, end - begin);
    }
    return text.substr(first + 1, last - first - 1);
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
