#pragma once

// The two packet contexts of a UDP HD client run, each with its UDP socket and buffers. The client
// hands every datagram to its context's process; false ends the session.
//
// DIFOP: checks size and signature, then the source (outside broadcast mode the first source must
// be the configured host; a second source is refused), writes a pending configuration, admits the
// sensor (the maker's mark unless "allow_3rd_party" is "true"), decodes the device properties,
// publishes the health record at most once a second.
// MSOP: drops packets until the sensor is admitted and those from another address than the
// admitted source (counted), checks the block flags and the model, and puts packets back into
// time order through a window of 30 before handing them to the client.
//
// Receiving: receiveWaiting takes every datagram that waits, up to a batch, in one recvmmsg without
// blocking; takeDatagram then places each, in arrival order, in receiveBuffer and endpoint exactly
// as a single receive of receiveBuffer would have, and the client processes it. A batch has as many
// slots of receiveBuffer's size as OPEN_BUFFER_SIZE holds (one while the buffer has its open size).
//
// Threading: open, receiveWaiting, takeDatagram, process and onWriteComplete run on the client's I/O
// thread. The DIFOP
// context's mutex guards the pending configuration and its callback, which configureSensor fills
// from the caller's thread; the callback is called with the mutex held.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <array>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <logging_manager/LoggedComponent.h>
#include <varnello_client/IO_Client.h>

#include <udp_hd/UdpHdFormat.h>

namespace varnello {
namespace client {

class UdpHDLidarClient;
class UdpHdPacketParser;

class IO_Context : public std::enable_shared_from_this<IO_Context> {
public:
    static constexpr std::size_t OPEN_BUFFER_SIZE = 65536;
    /// Most datagrams one receiveWaiting takes.
    static constexpr std::size_t RECEIVE_BATCH = 32;

    IO_Context(UdpHDLidarClient& owner, boost::asio::io_context& io);
    virtual ~IO_Context();
    IO_Context(const IO_Context&) = delete;
    IO_Context& operator=(const IO_Context&) = delete;

    /// Opens, configures and binds the socket; a failure throws boost::system::system_error
    /// naming the operation.
    virtual void open(const std::string& host, std::uint32_t localPort, const std::string& groupIp);
    virtual bool process(std::size_t bytes) = 0;
    virtual void onWriteComplete(bool, const std::string&) {}

    /// The datagrams waiting on the socket, taken without blocking; 0 when none waits or the receive
    /// failed (error set; an interrupted call is repeated).
    std::size_t receiveWaiting(boost::system::error_code& error);
    /// The slots of the last receiveWaiting: a batch that filled them may have left more waiting.
    std::size_t batchSlots() const { return batchSlots_; }
    /// Places datagram `index` of the last batch in receiveBuffer and its sender in endpoint; returns
    /// its whole length. tooLong: it was longer than receiveBuffer (the bytes beyond were not kept).
    std::size_t takeDatagram(std::size_t index, bool& tooLong);

    UdpHDLidarClient* client;
    boost::asio::ip::udp::socket socket;
    boost::asio::ip::udp::endpoint endpoint;
    std::uint32_t port = 0;
    std::vector<std::uint8_t> receiveBuffer;
    std::vector<std::uint8_t> sendBuffer;

private:
    std::vector<std::uint8_t> batchBytes_;
    std::array<mmsghdr, RECEIVE_BATCH> messages_{};
    std::array<iovec, RECEIVE_BATCH> slots_{};
    std::array<sockaddr_storage, RECEIVE_BATCH> senders_{};
    std::size_t slotSize_ = 0;
    std::size_t batchSlots_ = 0;
};

class IO_Context_DIFOP : public IO_Context, public LoggedComponent {
public:
    using Callback = std::function<void(bool, std::string)>;

    IO_Context_DIFOP(UdpHDLidarClient& owner, boost::asio::io_context& io);
    ~IO_Context_DIFOP() override;

    void open(const std::string& host, std::uint32_t localPort, const std::string& groupIp) override;
    bool process(std::size_t bytes) override;
    void onWriteComplete(bool success, const std::string& message) override;

    /// The health record of the DIFOP packet in receiveBuffer.
    SensorState buildSensorState();
    std::string sensorModel();
    std::optional<boost::asio::ip::udp::endpoint> source() const { return firstSource; }

    std::mutex mutex;
    std::optional<boost::asio::ip::udp::endpoint> firstSource;
    std::int64_t lastHealthTime = 0;
    IO_Client::ConfigMap pendingConfiguration;
    Callback configurationCallback;
    std::int32_t frameRate = 0;
    std::uint64_t difopsSinceConfiguration = 0;

private:
    bool sourceAdmitted();
    void decodeDifop();
    void updateFrameRate();
    void writeConfiguration();
    /// Fills sendBuffer from the pending configuration; returns the failure text of a refused value.
    std::optional<std::string> placeConfiguration();
    bool broadcast_ = false;
};

class IO_Context_MSOP : public IO_Context, public LoggedComponent {
public:
    static constexpr std::size_t WINDOW = 30;

    IO_Context_MSOP(UdpHDLidarClient& owner, boost::asio::io_context& io);
    ~IO_Context_MSOP() override;

    void open(const std::string& host, std::uint32_t localPort, const std::string& groupIp) override;
    bool process(std::size_t bytes) override;

    UdpHdPacketParser& packetParser() { return *parser; }
    std::uint64_t breaks() const { return sequenceBreaks; }

    std::unique_ptr<UdpHdPacketParser> parser;
    std::map<std::int64_t, std::vector<std::uint8_t>> packetsByTime;
    std::map<std::int64_t, std::vector<std::uint8_t>>::iterator insertHint;
    std::int64_t lastDeliveredTime = -1;
    std::uint64_t sequenceBreaks = 0;

private:
    void deliverInOrder();
    udp_hd::PacketTime packetTime_;
};

}  // namespace client
}  // namespace varnello
