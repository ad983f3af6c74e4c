#pragma once

// The sensor client of one UDP HD LiDAR: MSOP data packets on port 2368 and DIFOP device packets
// on port 2369 (a multicast group on both when the property "group_ip" is set), or, for the
// discovery, the DIFOP context alone on the `port` parameter with broadcast on (host
// "255.255.255.255"). Accepted data packets are queued (at most queueLimit, the oldest dropped) and
// delivered to the packet subscribers on the client's delivery thread, which takes all waiting
// packets at once (so up to twice queueLimit can be between receipt and delivery).
//
// run blocks: the calling thread becomes the run's I/O thread, on which every socket completion,
// timer, context processing, producePacket, health publication and write completion happens. A
// connect timer waits connectTimeout for the first data packet (SocketConnectError); afterwards a
// one-second watchdog emits the time-out signal once when packets stop. Failures raised on the I/O
// thread or the delivery thread end the run and are rethrown by run.
//
// stop may be called from any thread, any number of times, and never waits or runs a handler on
// the caller's thread: it sets the stopping flag, posts the cancellations to the I/O thread, stops
// the I/O context and wakes the delivery thread. Every completion carries the run's generation and
// holds its context, so a completion left over from an earlier run reaches no context of a later one.
//
// Receives wait for readiness, then take every waiting datagram in batches (recvmmsg, without
// blocking), in arrival order. Linux truncates a datagram longer than the receive buffer; receives
// use MSG_TRUNC, and a datagram longer than the buffer ends the run as a failed receive
// (message_size).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <varnello_client/DeviceInfo.h>
#include <varnello_client/IO_Client.h>
#include <varnello_client/PacketPool.h>

namespace varnello {
namespace client {

class IO_Context;
class IO_Context_DIFOP;
class IO_Context_MSOP;

class UdpHDLidarClient : public IO_Client {
public:
    /// Steady-clock nanoseconds; injectable for tests (health once a second, arrival intervals).
    using Now = std::function<std::int64_t()>;

    explicit UdpHDLidarClient(const IO_Sensor_Client_Params& params, Now now = {});
    ~UdpHDLidarClient() override;

    /// Schedules a change of the sensor's settings ("motorSpeed", "new_host", "target", "mask"),
    /// written with the next DIFOP packet; the callback hears the outcome once. False (callback
    /// told why) before a run, while another request waits, or for keys it does not take.
    bool configureSensor(ConfigMap&& request, std::function<void(bool, std::string)> done,
                         bool checkParameters) override;
    /// The checks of configureSensor: with checkParameters the values must be texts (else
    /// std::bad_variant_access), "motorSpeed" a decimal integer (std::stoi's errors); true when the
    /// request is not empty and every key was taken into scheduled.
    static bool checkRequest(const ConfigMap& request, bool checkParameters, ConfigMap& scheduled);
    std::map<std::string, std::string>& properties() override;
    bool hasDeviceInfo() override { return true; }
    std::shared_ptr<DeviceInfo> getDeviceInfoManager() override { return deviceInfo_; }
    void run() override;
    void stop() override;
    void setDeviceUser(const std::string& user) override;
    void setDevicePwd(const std::string& password) override;
    void producePacket(std::vector<std::uint8_t> packet) override;

    // ---- for the packet contexts and the discovery (I/O thread unless said otherwise) ----
    const IO_Sensor_Client_Params& parameters() const { return params_; }
    std::shared_ptr<DeviceInfoDriver> deviceInfo() const { return deviceInfo_; }
    std::int64_t now() const { return now_(); }
    void publishHealth(SensorState state) { health_(std::move(state)); }
    /// Sends the context's sendBuffer to its endpoint.
    void writeToSensor(const std::shared_ptr<IO_Context_DIFOP>& context);
    /// The address of the DIFOP source admitted in this run, if any.
    bool admittedSource(boost::asio::ip::address& address) const;
    boost::asio::io_context& io() { return ioContext(); }
    std::uint64_t foreignPackets() const { return foreignPackets_.load(); }
    void countForeignPacket() { ++foreignPackets_; }
    /// An empty buffer for the next data packet: a delivered packet's once its holders let it go.
    std::vector<std::uint8_t> takeBuffer() { return packetPool_.take(); }

    std::atomic<bool> stopping{false};
    /// Set once a DIFOP packet admitted the sensor; kept for later runs.
    std::atomic<bool> sensorConnected{false};
    /// Called with the I/O context after the sockets are open; false ends the run.
    std::function<bool(boost::asio::io_context&)> sessionStartHook;
    /// Called with the device properties after each DIFOP decoding.
    std::function<void(std::map<std::string, std::string>)> devicePropertiesHook;

private:
    template <class Context>
    void startReceive(const std::shared_ptr<Context>& context);
    template <class Context>
    void receiveWaiting(const std::shared_ptr<Context>& context, std::uint64_t generation);
    [[noreturn]] void failRead(const boost::system::error_code& error);
    void handleConnectTimeout(const boost::system::error_code& error);
    void handleWatchdog(const boost::system::error_code& error);
    void armWatchdog();
    void deliverPackets();
    void closeSession();

    Now now_;
    std::shared_ptr<DeviceInfoDriver> deviceInfo_;
    std::thread deliveryThread_;
    std::deque<Packet> packetQueue_;
    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    mutable std::mutex contextMutex_;  // guards the two context pointers for configureSensor
    std::shared_ptr<IO_Context_MSOP> msopContext_;
    std::shared_ptr<IO_Context_DIFOP> difopContext_;
    std::atomic<std::uint64_t> generation_{0};  // written by run, read by stop and the handlers
    std::uint32_t packetsSinceTick_ = 0;
    std::atomic<std::uint64_t> foreignPackets_{0};
    PacketPool packetPool_;
    boost::asio::steady_timer connectTimer_;
    boost::asio::steady_timer watchdogTimer_;
};

}  // namespace client
}  // namespace varnello
