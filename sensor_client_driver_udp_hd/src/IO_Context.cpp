/*
 * Opens a context's UDP socket and splits receiving into two steps: one system call fills a batch
 * of slots, then the datagrams are copied out singly. Both steps share the slot storage, the
 * message headers and the slot size. Each batch overwrites the one before, so its datagrams must
 * be taken before the next receiveWaiting, with indexes below the count it returned.
 */
#include <udp_hd/IO_Context.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
    batchBytes_.assign(OPEN_BUFFER_SIZE, 0);
    socket.set_option(ip::udp::socket::reuse_address(true));
    if (host == "255.255.255.255") {
        // The system refuses sends to the broadcast address on a socket without this option.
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
        // The host must be a numeric address, since make_address throws on a name. This endpoint
        // holds until takeDatagram replaces it with a sender.
        endpoint = ip::udp::endpoint(ip::make_address(host), static_cast<unsigned short>(localPort));
    }
    port = localPort;
}

std::size_t IO_Context::receiveWaiting(boost::system::error_code& error) {
    error.clear();
    slotSize_ = receiveBuffer.size();
    // A buffer of 1,206 bytes would fit 54 times and is capped at 32 slots; 4,096 bytes give 16
    // and 65,536 give one. The test for zero avoids a division by zero.
    batchSlots_ = slotSize_ == 0 ? 1 : std::min(RECEIVE_BATCH, std::max<std::size_t>(1, OPEN_BUFFER_SIZE / slotSize_));
    // Growing comes before the slots are set up, because a resize may move the storage they point
    // into.
    if (batchBytes_.size() < batchSlots_ * slotSize_) {
        batchBytes_.resize(batchSlots_ * slotSize_);
    }
    for (std::size_t i = 0; i < batchSlots_; ++i) {
        slots_[i] = iovec{batchBytes_.data() + i * slotSize_, slotSize_};
        // The headers are rebuilt for each batch because the kernel overwrites the name length
        // with that of the actual sender.
        messages_[i] = mmsghdr{};
        messages_[i].msg_hdr.msg_name = &senders_[i];
        messages_[i].msg_hdr.msg_namelen = sizeof senders_[i];
        messages_[i].msg_hdr.msg_iov = &slots_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        // MSG_TRUNC: each length is the datagram's own, also when it did not fit its slot.
        const int count = ::recvmmsg(socket.native_handle(), messages_.data(), static_cast<unsigned>(batchSlots_),
                                     MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno == EINTR) {
            continue;
        }
        // An empty socket leaves error clear, which is how the caller tells it from a failure when
        // 0 is returned.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = boost::system::error_code(errno, boost::system::system_category());
        }
        return 0;
    }
}

std::size_t IO_Context::takeDatagram(std::size_t index, bool& tooLong) {
    const mmsghdr& message = messages_[index];
    const std::size_t length = message.msg_len;
    // slotSize_ remains the stride of the batch even if receiveBuffer was resized since, so the
    // smaller of the two bounds the copy. With both at 1,206, a datagram of 1,400 bytes sets
    // tooLong, keeps 1,206 and returns 1,400.
    const std::size_t room = std::min(slotSize_, receiveBuffer.size());
    tooLong = length > room;
    // Bytes of receiveBuffer beyond the kept ones still hold older data, so the returned length
    // must be respected.
    if (const std::size_t kept = std::min(length, room); kept > 0) {
        std::memcpy(receiveBuffer.data(), batchBytes_.data() + index * slotSize_, kept);
    }
    const auto nameLength = std::min<std::size_t>(message.msg_hdr.msg_namelen, endpoint.capacity());
    std::memcpy(endpoint.data(), &senders_[index], nameLength);
    endpoint.resize(nameLength);
    return length;
}

}  // namespace client
}  // namespace varnello
