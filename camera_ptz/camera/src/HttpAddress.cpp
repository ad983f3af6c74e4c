/*
 * Checks a camera address by its form alone and returns it as the host and port part of a URL, or
 * none if it does not fit; nothing is resolved. Bare IPv6 addresses gain brackets, other accepted
 * forms come back unchanged.
 */
#include <camera_ptz/camera/HttpAddress.h>

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address_v6.hpp>

namespace ptz_camera {
namespace {

bool isPort(const std::string& text) {
    // At most five digits keep std::stoi within int; 0 and 65536 still fail the range check below.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

bool isHostName(const std::string& text) {
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.front() == '-') {
        return false;
    }
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.'; });
}

bool isIpv6(const std::string& text) {
    if (text.find('%') != std::string::npos) {
        return false;  // a zone index would need escaping in a URL
    }
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(text, error);
    return !error;
}

}  // namespace

boost::optional<std::string> urlAuthority(const std::string& address) {
    if (!address.empty() && address.front() == '[') {
        const std::size_t close = address.find(']');
        // For [::1]:80 close is 4, so the text between the brackets is the 3 characters ::1.
        if (close == std::string::npos || !isIpv6(address.substr(1, close - 1))) {
            return boost::none;
        }
        const std::string rest = address.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) {
            return boost::none;
        }
        return address;
    }
    // host:port has one colon, so more can only mean a bare IPv6 address: fe80::1 becomes
    // [fe80::1], and ::1:80 is read as an address without a port.
    if (std::count(address.begin(), address.end(), ':') > 1) {
        return isIpv6(address) ? boost::optional<std::string>("[" + address + "]") : boost::none;
    }
    const std::size_t colon = address.find(':');
    const std::string host = address.substr(0, colon);
    if (!isHostName(host) || (colon != std::string::npos && !isPort(address.substr(colon + 1)))) {
        return boost::none;
    }
    return address;
}

}  // namespace ptz_camera
