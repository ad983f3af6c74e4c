#pragma once

// Finds a UDP HD LiDAR on the local network: broadcasts the discovery request to
// 255.255.255.255:2368 and listens with a UDP HD client in broadcast mode on port 20542 for the
// DIFOP packets that a sensor sends in reply (sensors of any make). run blocks for at most the
// client's 2.5 s; one session admits one source, so a second sensor answering ends it. stop may be
// called from another thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>

#include <varnello_client/IO_Sensor_Client_Plugin.h>

namespace varnello {
namespace client {

class UdpHDLidarDiscovery : public Discovery {
public:
    UdpHDLidarDiscovery(std::int64_t timeoutMs, std::map<std::string, std::string> settings);
    ~UdpHDLidarDiscovery() override;

    std::optional<Found> run() override;
    void stop() override;
    bool supported() const override { return true; }

private:
    bool sendRequest(boost::asio::io_context& io);
    void recordSensor(const std::map<std::string, std::string>& properties, Found& found);

    std::vector<std::uint8_t> request_;
    std::mutex clientMutex_;
    std::shared_ptr<IO_Client> client_;
};

}  // namespace client
}  // namespace varnello
