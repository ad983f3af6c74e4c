#include <udp_hd/IO_Context.h>

#include <boost/asio/ip/multicast.hpp>

#include <udp_hd/UdpHDLidarClient.h>

namespace varnello {
namespace client {

IO_Context::IO_Context(UdpHDLidarClient& owner, boost::asio::io_context& io) : client(&owner), socket(io) {}

IO_Context::~IO_Context() = default;

void IO_Context::open(const std::string& host, std::uint32_t localPort, const std::string& groupIp) {
    namespace ip = boost::asio::ip;
    socket.open(ip::udp::v4());
    receiveBuffer.assign(OPEN_BUFFER_SIZE, 0);
    socket.set_option(ip::udp::socket::reuse_address(true));
    if (host == "255.255.255.255") {
        socket.set_option(boost::asio::socket_base::broadcast(true));
    }
    const auto localEndpoint = ip::udp::endpoint(ip::address_v4::any(), static_cast<unsigned short>(localPort));
    if (!groupIp.empty()) {
        const ip::address group = ip::make_address(groupIp);
        // Without this a socket receives every group that any socket of the host joined.
        const int all = 0;
        if (::setsockopt(socket.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all) != 0) {
            throw boost::system::system_error(errno, boost::system::system_category(), "set_option");
        }
        socket.set_option(ip::multicast::join_group(group));
        socket.bind(localEndpoint);
        endpoint = ip::udp::endpoint(group, static_cast<unsigned short>(localPort));
    } else {
        socket.bind(localEndpoint);
        endpoint = ip::udp::endpoint(ip::make_address(host), static_cast<unsigned short>(localPort));
    }
    port = localPort;
}

}  // namespace client
}  // namespace varnello
