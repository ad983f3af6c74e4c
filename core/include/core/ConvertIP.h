#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>

namespace varnello {
namespace ip_format {

/// Rules for IP address texts, and the process-wide flag that says whether sockets use IPv6
/// (dual-stack, so IPv4 peers appear as IPv4-mapped addresses).
class ConvertIP {
public:
    static constexpr int max_size_ipv6_addr = 8;

    static bool getV6Protocol();
    /// Probes for a dual-stack IPv6 TCP socket, then for IPv4, and sets the flag accordingly.
    /// On failure leaves the flag, fills error and returns false.
    static bool setV6Protocol(std::string& error);

    /// An IPv6 or IPv4 address text; no name is resolved.
    static bool isIPAddress(const std::string& text);
    /// The text, resolved if need be, is an IPv4 address (false when it does not resolve).
    static bool isIPv4(const std::string& text);
    static bool isIPv6(const std::string& text);
    /// The address of an address text or a host name (the last resolved entry). Throws a
    /// std::runtime_error for a name that does not resolve and for an empty text.
    static boost::asio::ip::address makeIPAddressFromHost(const std::string& text);

    /// Text form of the address; an IPv4-mapped address as its dotted IPv4 part.
    static std::string simplifyIPv4Address(const std::string& text);
    /// An IPv6 address as eight four-digit groups (mapped, loopback, link-local and multicast
    /// addresses and IPv4 stay in their text form).
    static std::string unoptimizeIPv6Address(const std::string& text);
    static std::string simplifyIPAddressFormat(const std::string& text);
    /// Address text for sockets: IPv4 in mapped form when the IPv6 flag is set.
    static std::string toIPv6WithOutBrackets(const std::string& text);
    /// As toIPv6WithOutBrackets, with IPv6 between square brackets.
    static std::string toIPv6WithBrackets(const std::string& text);

    /// Address part of "address:port" ("undefined" port and unchanged text when the form is not known).
    static std::string splitIPaddressFromString(const std::string& text);
    static std::string splitPortFromString(const std::string& text);

private:
    static bool v6_protocol_;
};

}  // namespace ip_format
}  // namespace varnello
