/*
 * Builds the UDP packets of a simulated turning sensor with 32 channels: data packets holding
 * ranges and intensities, and a device information packet. The constructor checks the settings and
 * works out the sine and cosine of the beams once. A revolution casts rays into the scene as it
 * stands at one moment, firing by firing, and writes them into 100-byte blocks, twelve to a
 * packet, followed by the time, the return mode and the model code.
 */
#include <sim/UdpHdSimulator.h>

#include <cmath>
#include <ctime>
#include <stdexcept>

#include <udp_hd/UdpHdFormat.h>

namespace varnello {
namespace sim {

namespace {

constexpr double SENSOR_DEGREE = 0.01745329;  // the driver's degree factor
constexpr float HD_BEAMS[32] = {-54.7F, -31.0F, -9.0F,  3.0F,   -51.5F, -28.0F, -7.5F,  4.5F,   -49.0F, -25.0F, -6.0F,
                                6.0F,   -46.0F, -22.0F, -4.5F,  7.5F,   -43.0F, -18.5F, -3.0F,  9.0F,   -40.0F, -15.0F,
                                -1.5F,  11.0F,  -37.0F, -12.0F, 0.0F,   13.0F,  -34.0F, -10.5F, 1.5F,   15.0F};
constexpr float DOME_BEAMS[32] = {-2.487F,  -25.174F, -47.201F, -68.819F, -5.596F,  -27.811F, -49.999F, -71.525F,
                                  -8.591F,  -30.429F, -52.798F, -74.274F, -11.494F, -33.191F, -55.596F, -77.074F,
                                  -14.324F, -36.008F, -58.26F,  -79.938F, -17.096F, -38.808F, -60.87F,  -82.884F,
                                  -19.824F, -41.603F, -63.498F, -85.933F, -22.513F, -44.404F, -66.144F, -89.105F};

// Low byte first, and bits above the sixteenth are dropped: 2500 (0x09C4) is stored as C4 09.
void putU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

/// The date and time bytes and sub-second field of a packet time, as local standard time.
void putTime(std::uint8_t* packet, std::int64_t timeNs) {
    ::tzset();
    // Rounds down for times before 1970 as well, so that the rest stays between 0 and 999999999:
    // -1 ns gives second -1 and rest 999999999, where a plain division would give second 0 and a
    // negative rest.
    const std::int64_t seconds = timeNs >= 0 ? timeNs / 1'000'000'000 : (timeNs - 999'999'999) / 1'000'000'000;
    const auto sub = static_cast<std::uint32_t>(timeNs - seconds * 1'000'000'000);
    // After tzset, timezone holds the seconds west of UTC without daylight saving. With it
    // subtracted, gmtime_r yields the local fields.
    const std::time_t local = static_cast<std::time_t>(seconds - ::timezone);
    std::tm broken{};
    ::gmtime_r(&local, &broken);
    // tm_year counts from 1900, so 2024 is 124 and goes out as 24.
    packet[1200] = static_cast<std::uint8_t>(broken.tm_year - 100);
    packet[1201] = static_cast<std::uint8_t>(broken.tm_mon + 1);
    packet[1202] = static_cast<std::uint8_t>(broken.tm_mday);
    packet[1203] = static_cast<std::uint8_t>(broken.tm_hour);
    packet[1204] = static_cast<std::uint8_t>(broken.tm_min);
    packet[1205] = static_cast<std::uint8_t>(broken.tm_sec);
    for (int i = 0; i < 4; ++i) {
        packet[1206 + i] = static_cast<std::uint8_t>(sub >> (8 * i));
    }
}

}  // namespace

UdpHdPacketMaker::UdpHdPacketMaker(UdpHdScanSettings settings) : settings_(settings) {
    // With 1800 firings the azimuth step is a whole 20 hundredths of a degree and a turn fills
    // exactly 150 packets. Other divisors would leave a fraction of a step or a partly filled
    // packet. Zero is tested first because the remainder by zero is undefined.
    if (settings_.firingsPerTurn == 0 || 36000 % settings_.firingsPerTurn != 0 || settings_.firingsPerTurn % 12 != 0) {
        throw std::invalid_argument("firings per turn must divide 36000 and be a multiple of 12");
    }
    const bool hd = settings_.modelCode == 71;
    lensOffset_ = hd ? 0.03416F : 0.0209F;
    for (std::size_t c = 0; c < 32; ++c) {
        // Dome v2 swaps the beams of channels 1 and 2 (mod 4) together with its firing order.
        std::size_t source = c;
        // Channel 1 takes entry 2 (-47.201) and channel 2 takes entry 1 (-25.174); the same
        // happens in each later group of four.
        if (settings_.modelCode == 93 && (c % 4 == 1 || c % 4 == 2)) {
            source = c % 4 == 1 ? c + 1 : c - 1;
        }
        const double beam = static_cast<double>(hd ? HD_BEAMS[c] : DOME_BEAMS[source]) * SENSOR_DEGREE;
        beamSin_[c] = static_cast<float>(std::sin(beam));
        beamCos_[c] = static_cast<float>(std::cos(beam));
    }
}

std::size_t UdpHdPacketMaker::packetsPerTurn() const {
    return settings_.firingsPerTurn / (settings_.dualReturn ? 6 : 12);
}

std::int64_t UdpHdPacketMaker::packetSpacingNs() const {
    // Truncated to whole nanoseconds: 10 turns a second of 150 packets give 666666 ns, so a turn
    // of packet times is 100 ns shorter than 0.1 s.
    return static_cast<std::int64_t>(1e9 / settings_.rate / static_cast<double>(packetsPerTurn()));
}

// One firing: each channel's ray leaves the lens offset towards the beam, both turned by the point
// azimuth the parser will compute for it, then by the scanner's pose.
void UdpHdPacketMaker::firing(const SceneRays& rays, std::uint32_t turnedAzimuth, std::uint32_t step,
                              std::uint8_t* block) const {
    const bool hd = settings_.modelCode == 71;
    const ScannerPose& pose = settings_.pose;
    const float cosYaw = std::cos(pose.yaw);
    const float sinYaw = std::sin(pose.yaw);
    block[0] = 0xFF;
    block[1] = 0xEE;
    // The block carries the azimuth less 90 degrees: 0 is stored as 27000. Adding 36000 first
    // keeps the unsigned subtraction from wrapping.
    putU16(block + 2, (turnedAzimuth + 36000 - 9000) % 36000);
    for (std::uint32_t c = 0; c < 32; ++c) {
        // Spreads the channels over the step to the next firing: with step 20, channel 0 adds
        // nothing and channel 31 adds 620 / 32 = 19 hundredths of a degree.
        const std::uint32_t a = (turnedAzimuth + ((c * step) >> 5)) % 36000;
        // For model 71 the angle falls as the azimuth grows (0 gives 17999, 100 gives 17899); for
        // the others it rises with it.
        const std::uint32_t theta = hd ? (53999 + 36000 - a) % 36000 : (a + 18000) % 36000;
        const std::uint32_t phi = (a + (hd ? 38025 : 33224)) % 36000;
        const float th = static_cast<float>(theta * 0.01 * SENSOR_DEGREE);
        const float ph = static_cast<float>(phi * 0.01 * SENSOR_DEGREE);
        const float lx = lensOffset_ * std::cos(ph);
        const float ly = lensOffset_ * std::sin(ph);
        const float ux = beamCos_[c] * std::cos(th);
        const float uy = beamCos_[c] * std::sin(th);
        const float uz = beamSin_[c];
        float intensity = 0.0F;
        const float d = rays.cast(pose.x + lx * cosYaw - ly * sinYaw, pose.y + lx * sinYaw + ly * cosYaw, pose.z,
                                  ux * cosYaw - uy * sinYaw, ux * sinYaw + uy * cosYaw, uz, 149.0F, intensity);
        // Ranges are in units of 4 mm: 10 m is 2500, and the limit of 149 m is 37250, which fits
        // 16 bits. Intensity 0 means that nothing was hit and is sent as range 0, not as the limit
        // cast returns.
        const std::uint32_t raw = intensity == 0.0F ? 0 : static_cast<std::uint32_t>(std::lround(d / 0.004F));
        putU16(block + 4 + 3 * c, raw);
        block[6 + 3 * c] = static_cast<std::uint8_t>(intensity);
    }
}

std::vector<UdpHdTimedPacket> UdpHdPacketMaker::revolution(const Scene& scene, double t, std::int64_t startNs) const {
    const SceneRays rays(scene, t);
    const std::uint32_t step = 36000 / settings_.firingsPerTurn;
    const std::size_t count = packetsPerTurn();
    const std::int64_t spacing = packetSpacingNs();
    std::vector<UdpHdTimedPacket> packets(count);
    // Counts firings, not blocks, and runs on across packets, so the last azimuth of a turn is one
    // step short of 36000.
    std::uint32_t firingIndex = 0;
    for (std::size_t p = 0; p < count; ++p) {
        UdpHdTimedPacket& packet = packets[p];
        packet.timeNs = startNs + static_cast<std::int64_t>(p) * spacing;
        packet.bytes.assign(1212, 0);
        for (std::size_t b = 0; b < 12; ++b) {
            std::uint8_t* block = packet.bytes.data() + b * 100;
            // An odd block takes no new firing, so six firings fill a packet. That is why
            // packetsPerTurn doubles with dual return.
            if (settings_.dualReturn && b % 2 == 1) {
                std::copy(block - 100, block, block);  // one surface: both returns alike
                continue;
            }
            firing(rays, firingIndex * step, step, block);
            ++firingIndex;
        }
        putTime(packet.bytes.data(), packet.timeNs);
        packet.bytes[1210] = settings_.dualReturn ? 0x39 : 0x37;
        packet.bytes[1211] = settings_.modelCode;
    }
    return packets;
}

std::vector<std::uint8_t> UdpHdPacketMaker::difop(const UdpHdDevice& device) {
    std::vector<std::uint8_t> p(1206, 0);
    p[0] = 0xA5;
    p[1] = 0xFF;
    p[2] = 0x00;
    p[3] = 0x5A;
    // High byte first here, unlike the fields written by putU16.
    p[8] = static_cast<std::uint8_t>(device.motorSpeed >> 8);
    p[9] = static_cast<std::uint8_t>(device.motorSpeed & 0xFF);
    std::copy(device.own.begin(), device.own.end(), p.begin() + 10);
    std::copy(device.target.begin(), device.target.end(), p.begin() + 14);
    std::copy(device.mac.begin(), device.mac.end(), p.begin() + 18);
    std::copy(device.mask.begin(), device.mask.end(), p.begin() + 36);
    p[80] = static_cast<std::uint8_t>(device.temperature >> 8);
    p[81] = static_cast<std::uint8_t>(device.temperature & 0xFF);
    p[client::udp_hd::MAKER_MARK_OFFSET] = device.makerMark ? client::udp_hd::MAKER_MARK : 0x00;
    return p;
}

}  // namespace sim
}  // namespace varnello
