#pragma once

// A simulated UDP HD LiDAR for tests: the packet maker casts the scene's rays from the lens offset
// along each beam exactly as the driver's parser computes them (so parsed points lie on the
// scene's surfaces within the 4 mm distance step), and the sensor simulator sends the MSOP packets
// with their packet times at the scan rate and a DIFOP packet a second, applies the configuration
// packets sent back to it, answers discovery requests and has fault modes.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sim/Scene.h>
#include <sim/VirtualScanner.h>

namespace varnello {
namespace sim {

struct UdpHdScanSettings {
    std::uint8_t modelCode = 71;  // 71 HD, 90 Dome, 93 Dome v2
    bool dualReturn = false;
    double rate = 10.0;                   // revolutions per second
    std::uint32_t firingsPerTurn = 1800;  // a divisor of 36000 and a multiple of 12
    ScannerPose pose;
};

struct UdpHdTimedPacket {
    std::int64_t timeNs = 0;  // the packet time written into the packet
    std::vector<std::uint8_t> bytes;
};

/// The device fields of the DIFOP packets.
struct UdpHdDevice {
    std::uint16_t motorSpeed = 600;  // rpm
    std::array<std::uint8_t, 4> own = {192, 168, 1, 200};
    std::array<std::uint8_t, 4> target = {192, 168, 1, 102};
    std::array<std::uint8_t, 6> mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::array<std::uint8_t, 4> mask = {255, 255, 255, 0};
    std::uint16_t temperature = 2211;  // raw
    bool makerMark = true;
};

/// Makes MSOP and DIFOP packets in memory. Immutable: any thread.
class UdpHdPacketMaker {
public:
    explicit UdpHdPacketMaker(UdpHdScanSettings settings);

    /// The MSOP packets of one revolution of the scene at t (seconds); the first packet's time is
    /// startNs (nanoseconds since 1970, written as local standard time), the others follow evenly.
    std::vector<UdpHdTimedPacket> revolution(const Scene& scene, double t, std::int64_t startNs) const;
    std::size_t packetsPerTurn() const;
    /// The time between two packets; a revolution lasts packetsPerTurn() of them, so the next
    /// revolution's first packet is due that long after this one's.
    std::int64_t packetSpacingNs() const;
    static std::vector<std::uint8_t> difop(const UdpHdDevice& device);

private:
    void firing(const SceneRays& rays, std::uint32_t turnedAzimuth, std::uint32_t step, std::uint8_t* block) const;

    UdpHdScanSettings settings_;
    float lensOffset_;
    std::array<float, 32> beamSin_{}, beamCos_{};
};

enum class UdpHdFault { None, Shuffle, Gaps, DuplicateTimes, BadFlags, UnknownModel, SecondSource };
UdpHdFault udpHdFaultFromName(const std::string& name);

struct UdpHdSensorSettings {
    UdpHdScanSettings scan;
    SceneSettings scene;
    UdpHdDevice device;
    std::string source = "127.0.0.1";  // the sensor's own address (the packets' sender)
    std::string target = "127.0.0.1";  // where the packets go
    std::uint16_t msopPort = 2368;
    std::uint16_t difopPort = 2369;
    bool stream = true;            // send MSOP and DIFOP packets
    bool answerDiscovery = false;  // listen on 0.0.0.0:2368 for discovery requests
    std::string secondSource = "127.0.0.2";
    UdpHdFault fault = UdpHdFault::None;
};

/// One simulated sensor on its own thread, from start until stop (or destruction).
class UdpHdSensorSimulator {
public:
    explicit UdpHdSensorSimulator(UdpHdSensorSettings settings);
    ~UdpHdSensorSimulator();
    UdpHdSensorSimulator(const UdpHdSensorSimulator&) = delete;
    UdpHdSensorSimulator& operator=(const UdpHdSensorSimulator&) = delete;

    /// Opens the sockets (std::runtime_error on failure) and starts sending.
    void start();
    void stop();
    std::uint64_t msopSent() const { return msopSent_.load(); }
    std::uint64_t configurationsApplied() const { return configurations_.load(); }
    std::uint64_t discoveryAnswers() const { return answers_.load(); }

private:
    void loop();
    /// Waits at most a millisecond for a configuration packet or discovery request, and takes it.
    void pollSockets();
    void receive(int socket, bool discovery);

    UdpHdSensorSettings settings_;
    UdpHdPacketMaker maker_;
    Scene scene_;
    int sensorSocket_ = -1;
    int secondSocket_ = -1;
    int discoverySocket_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> msopSent_{0};
    std::atomic<std::uint64_t> configurations_{0};
    std::atomic<std::uint64_t> answers_{0};
    std::thread thread_;
};

}  // namespace sim
}  // namespace varnello
