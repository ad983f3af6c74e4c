#pragma once

// The UDP HD packet parser: MSOP packets in, one organised cloud per revolution out.
//
// It recognises the sensor model from the first packet with a known code (71 HD, 90 Dome, 93 Dome
// v2), decodes each packet's 384 points (azimuth, distance, intensity), converts them with the
// model's beam and lens geometry from 0.01-degree sine and cosine tables, collects them until the
// azimuth wraps, and emits the revolution with the 32 beams as rows, highest first. Points nearer
// than 0.3 m or at 150 m and beyond keep their range with NaN coordinates. The polar column holds
// range (m), azimuth (rad) and the beam's elevation in degrees, as the beam tables hold it.
//
// The conversion is reached through the packet converter (PacketConverter.h) that the parser
// publishes under "PointcloudConverter" and its sensor's name, when it is built and whenever an
// MSOP context reopens it. A converter outliving its parser converts nothing and says so.
//
// Threading: convertPacket, parse and selectModel may be called from different threads (the
// converter's holder and an MSOP context's I/O thread); they serialise on the parser's state lock.
// lastArrival is atomic. The sine and cosine tables are built once per process and only read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <varnello_client/DeviceInfo.h>
#include <varnello_client/IO_Sensor_Client_Plugin.h>
#include <varnello_client/PacketConverter.h>
#include <varnello_client/SensorClouds.h>

namespace varnello {
namespace client {

class UdpHdPacketParser : public Parser {
public:
    using Cloud = modules::XYZK7ICloud;
    /// Steady-clock nanoseconds; injectable for tests.
    using Now = std::function<std::int64_t()>;

    static constexpr double MIN_RANGE = 0.3;
    static constexpr double MAX_RANGE = 150.0;
    static constexpr std::int64_t REVOLUTION_TIMEOUT_NS = 1'001'000'000;

    UdpHdPacketParser(const IO_Sensor_Client_Params& params, std::shared_ptr<DeviceInfoDriver> deviceInfo,
                      Now now = {});
    ~UdpHdPacketParser() override;

    /// Decodes one MSOP packet into the point arrays; needs a chosen model and at least 1,212
    /// bytes (std::invalid_argument otherwise).
    void parse(const std::vector<std::uint8_t>& packet) override;
    /// The model check: true once a packet with a known model code was seen.
    bool selectModel(const std::vector<std::uint8_t>& packet);
    /// The cloud that this packet completes, or nothing (no revolution completed, or the packet was
    /// refused: shorter than 1,212 bytes, a block without FF EE, an unknown model).
    std::unique_ptr<Cloud> convertPacket(const Packet& packet);
    /// Names the sensor, resets the revolution and publishes the converter again.
    void initPacketProcessing(const IO_Sensor_Client_Params& params);
    /// The steady-clock time of the last packet's arrival (the MSOP context's arrival clock).
    std::atomic<std::int64_t>& lastArrival();

    int model() const;
    int ringCount() const;
    const std::shared_ptr<DeviceInfoDriver>& deviceInfoDriver() const { return driverInfo_; }

    struct State;

private:
    std::shared_ptr<DeviceInfoDriver> driverInfo_;
    std::shared_ptr<State> state_;
};

}  // namespace client
}  // namespace varnello
