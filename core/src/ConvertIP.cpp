#include <core/ConvertIP.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <net/if.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace varnello {
namespace ip_format {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool ConvertIP::v6_protocol_ = false;

namespace {

std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    boost::split(fields, text, boost::is_any_of(":"), boost::token_compress_off);
    return fields;
}

std::string joined(const std::vector<std::string>& fields, std::size_t count) {
    return boost::algorithm::join(std::vector<std::string>(fields.begin(), fields.begin() + count), ":");
}

struct AddressAndPort {
    std::string address;
    std::string port;
};

AddressAndPort split(const std::string& text) {
    const std::vector<std::string> f = fieldsOf(text);
    const std::size_t n = f.size();
    if (n == 9 && !f[0].empty() && !f[1].empty()) {
        return {joined(f, 8), f[8]};
    }
    if (n == 2) {
        return {f[0], f[1]};
    }
    if (n == 5 && f[2] == "ffff") {
        return {joined(f, 4), f[4]};
    }
    if (n == 4 && joined(f, 3) == "::1") {
        return {"::1", f[3]};
    }
    return {text, "undefined"};
}

// The reader takes a scope after "%" that names no interface as a number (atoi): one below zero
// or past int's range (undefined there) gives a scope id that never reads back the same, so no
// conversion could keep the address. Such a text names no interface and is no address.
bool readableScope(const std::string& text) {
    const std::string::size_type percent = text.find('%');
    if (percent == std::string::npos) {
        return true;
    }
    const std::string scope = text.substr(percent + 1);
    if (::if_nametoindex(scope.c_str()) != 0) {
        return true;
    }
    errno = 0;
    const long number = std::strtol(scope.c_str(), nullptr, 10);
    return errno == 0 && number >= 0 && number <= INT_MAX;
}

// An address text, never a name: false (nothing resolved) for anything else.
bool parseAddress(const std::string& text, asio::ip::address& address) {
    boost::system::error_code ec;
    address = asio::ip::make_address(text, ec);
    return !ec && readableScope(text);
}

bool keepsTextForm(const asio::ip::address_v6& a) {
    return a.is_v4_mapped() || a.is_loopback() || a.is_link_local() || a.is_multicast();
}

std::string fullForm(const asio::ip::address_v6& a) {
    const auto bytes = a.to_bytes();
    std::string out;
    char group[8];
    for (int i = 0; i < ConvertIP::max_size_ipv6_addr; ++i) {
        std::snprintf(group, sizeof(group), "%02x%02x", bytes[2 * i], bytes[2 * i + 1]);
        if (i > 0) {
            out += ':';
        }
        out += group;
    }
    if (a.scope_id() != 0) {
        out += '%' + std::to_string(a.scope_id());
    }
    return out;
}

}  // namespace

bool ConvertIP::getV6Protocol() { return v6_protocol_; }

bool ConvertIP::setV6Protocol(std::string& error) {
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code ec;
    socket.open(tcp::v6(), ec);
    if (!ec) {
        // The servers rely on IPv4 peers reaching their IPv6 sockets, so IPv6 counts only when
        // the socket can be made dual-stack.
        socket.set_option(asio::ip::v6_only(false), ec);
        boost::system::error_code ignored;
        socket.close(ignored);
        if (!ec) {
            v6_protocol_ = true;
            return true;
        }
    }
    socket.open(tcp::v4(), ec);
    if (!ec) {
        boost::system::error_code ignored;
        socket.close(ignored);
        v6_protocol_ = false;
        return true;
    }
    error = "Failed in open: " + ec.message();
    return false;
}

bool ConvertIP::isIPAddress(const std::string& text) {
    asio::ip::address address;
    return parseAddress(text, address);
}

asio::ip::address ConvertIP::makeIPAddressFromHost(const std::string& text) {
    asio::ip::address parsed;
    if (parseAddress(text, parsed)) {
        return parsed;
    }
    // The system resolver answers an empty name with loopback: an empty text names no host.
    if (text.empty()) {
        throw std::runtime_error("An empty text is neither an address nor a host name");
    }
    // No host name holds a "%": such a text is an address with a scope that names nothing.
    if (text.find('%') != std::string::npos) {
        throw std::runtime_error("The scope of " + text + " names no network interface");
    }
    asio::io_context context;
    tcp::resolver resolver(context);
    const auto results = resolver.resolve(text, "1", tcp::resolver::numeric_service);
    asio::ip::address address;
    for (const auto& entry : results) {
        address = entry.endpoint().address();
    }
    return address;
}

bool ConvertIP::isIPv4(const std::string& text) {
    try {
        return makeIPAddressFromHost(text).is_v4();
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool ConvertIP::isIPv6(const std::string& text) {
    try {
        return makeIPAddressFromHost(text).is_v6();
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::string ConvertIP::simplifyIPv4Address(const std::string& text) {
    const asio::ip::address address = makeIPAddressFromHost(text);
    // Decided on the address, not on its text: "f::ffff:f" also has "ffff" as its third field.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

std::string ConvertIP::unoptimizeIPv6Address(const std::string& text) {
    const asio::ip::address address = makeIPAddressFromHost(text);
    if (address.is_v4() || keepsTextForm(address.to_v6())) {
        return address.to_string();
    }
    return fullForm(address.to_v6());
}

std::string ConvertIP::simplifyIPAddressFormat(const std::string& text) {
    return simplifyIPv4Address(unoptimizeIPv6Address(text));
}

std::string ConvertIP::toIPv6WithOutBrackets(const std::string& text) {
    const asio::ip::address address = makeIPAddressFromHost(text);
    const std::string form = address.to_string();
    if (address.is_v6() || !v6_protocol_) {
        return form;
    }
    return "::ffff:" + form;
}

std::string ConvertIP::toIPv6WithBrackets(const std::string& text) {
    const asio::ip::address address = makeIPAddressFromHost(text);
    const std::string form = address.to_string();
    if (address.is_v6()) {
        return "[" + form + "]";
    }
    return v6_protocol_ ? "[::ffff:" + form + "]" : form;
}

std::string ConvertIP::splitIPaddressFromString(const std::string& text) { return split(text).address; }
std::string ConvertIP::splitPortFromString(const std::string& text) { return split(text).port; }

}  // namespace ip_format
}  // namespace varnello
