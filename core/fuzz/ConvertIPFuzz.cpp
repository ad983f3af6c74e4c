// IP address texts from outside (settings, commands, peers) through the address rules. Only texts
// that are addresses reach the conversions that would otherwise ask the name resolver, so a run
// never sends a query. Every conversion of an address must give an address again, of the same
// value where the conversion only changes the spelling.

#include <boost/asio/ip/address.hpp>

#include <core/ConvertIP.h>
#include <fuzz/FuzzSupport.h>

namespace {

using varnello::ip_format::ConvertIP;

boost::asio::ip::address parsed(const std::string& text, const char* conversion) {
    boost::system::error_code ec;
    const boost::asio::ip::address address = boost::asio::ip::make_address(text, ec);
    fuzz::check(!ec, conversion, text);
    return address;
}

void checkConversions(const std::string& text) {
    const boost::asio::ip::address address = parsed(text, "the text is an address");
    fuzz::check(parsed(ConvertIP::unoptimizeIPv6Address(text), "the full form is an address") == address,
                "the full form names the same address", text);
    const std::string simple = ConvertIP::simplifyIPAddressFormat(text);
    parsed(simple, "the simplified form is an address");
    parsed(ConvertIP::simplifyIPv4Address(text), "the IPv4 form is an address");
    parsed(ConvertIP::toIPv6WithOutBrackets(text), "the socket form is an address");
    std::string bracketed = ConvertIP::toIPv6WithBrackets(text);
    if (!bracketed.empty() && bracketed.front() == '[') {
        fuzz::check(bracketed.back() == ']', "brackets come in pairs", bracketed);
        bracketed = bracketed.substr(1, bracketed.size() - 2);
    }
    parsed(bracketed, "the bracketed form holds an address");
    fuzz::check(ConvertIP::isIPv4(text) == address.is_v4() && ConvertIP::isIPv6(text) == address.is_v6(),
                "the family of an address is told without the resolver", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The socket forms depend on the process's IPv6 flag: probe it once, as a server does at start.
    static const bool probed = [] {
        std::string error;
        return ConvertIP::setV6Protocol(error);
    }();
    (void)probed;
    const std::string text = fuzz::text(data, size);
    // Splitting never resolves; the address part of "address:port" goes through the rules too.
    const std::string address = ConvertIP::splitIPaddressFromString(text);
    ConvertIP::splitPortFromString(text);
    for (const std::string& candidate : {text, address}) {
        if (ConvertIP::isIPAddress(candidate)) {
            checkConversions(candidate);
        }
    }
    return 0;
}
