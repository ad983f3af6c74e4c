/*
 * Turns MSOP packets into point clouds, one per revolution. The first packet with a known model
 * code fixes the beam tables; each packet is then decoded into azimuth, distance and intensity
 * arrays, converted to points and appended to the growing cloud. When the azimuth falls back past
 * zero, the collected points are reordered into rows and returned, and the rest of the packet
 * starts the next cloud. This state sits in a shared object behind one mutex, used both by direct
 * calls and by the converter published on the message board.
 */
#include <udp_hd/UdpHdPacketParser.h>

#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <logging_manager/LoggingManager.h>
#include <message_board/MessageBoard.h>
#include <ytl/AoS.h>

#include <udp_hd/UdpHdFormat.h>

namespace varnello {
namespace client {

namespace {

using modules::SensorCart;
using modules::SensorIntensity;
using modules::SensorPolarK7;
using namespace udp_hd;

constexpr std::size_t TABLE_SIZE = 36000;
constexpr double DEGREE = 0.01745329;  // the sensor's own factor, not the exact pi / 180
// Lies above every real azimuth, which stays below 36000, and means that there is no earlier
// column to compare with.
constexpr std::uint32_t NO_AZIMUTH = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t RESERVED_POINTS = 150000;

/// Sine and cosine of every hundredth of a degree; built once per process, then only read.
struct AngleTables {
    std::vector<float> sin;
    std::vector<float> cos;
    AngleTables() : sin(TABLE_SIZE), cos(TABLE_SIZE) {
        for (std::size_t i = 0; i < TABLE_SIZE; ++i) {
            const float angle = static_cast<float>(static_cast<double>(i) * 0.01 * DEGREE);
            sin[i] = std::sin(angle);
            cos[i] = std::cos(angle);
        }
    }
};

const AngleTables& angleTables() {
    // A local static is initialised once even when several threads arrive together, so readers
    // need no lock.
    static const AngleTables tables;
    return tables;
}

// One row of constants per sensor model. The beams array holds the elevation in degrees by
// channel, in packet order, and firing gives the output row of each channel: in BEAMS_HD channel 1
// is at -31.0 degrees and FIRING_A puts it in row 8, after the eight lower beams.
struct ModelDescription {
    std::uint8_t code;
    int model;
    const char* name;
    const char* suffix;
    std::array<float, CHANNELS> beams;
    std::array<std::size_t, CHANNELS> firing;
    float lensOffset;
    std::uint32_t thetaAdd;  // theta = (thetaAdd - a) mod 36000 for HD, (a + thetaAdd) for Dome
    bool thetaReversed;
    std::uint32_t phiAdd;  // phi = (a + phiAdd) mod 36000
};

constexpr std::array<std::size_t, CHANNELS> FIRING_A = {0, 8,  16, 24, 1, 9,  17, 25, 2, 10, 18, 26, 3, 11, 19, 27,
                                                        4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31};
constexpr std::array<std::size_t, CHANNELS> FIRING_B = {0, 16, 8,  24, 1, 17, 9,  25, 2, 18, 10, 26, 3, 19, 11, 27,
                                                        4, 20, 12, 28, 5, 21, 13, 29, 6, 22, 14, 30, 7, 23, 15, 31};
constexpr std::array<float, CHANNELS> BEAMS_HD = {-54.7F, -31.0F, -9.0F, 3.0F,  -51.5F, -28.0F, -7.5F, 4.5F,
                                                  -49.0F, -25.0F, -6.0F, 6.0F,  -46.0F, -22.0F, -4.5F, 7.5F,
                                                  -43.0F, -18.5F, -3.0F, 9.0F,  -40.0F, -15.0F, -1.5F, 11.0F,
                                                  -37.0F, -12.0F, 0.0F,  13.0F, -34.0F, -10.5F, 1.5F,  15.0F};
constexpr std::array<float, CHANNELS> BEAMS_DOME = {
    -2.487F,  -25.174F, -47.201F, -68.819F, -5.596F,  -27.811F, -49.999F, -71.525F, -8.591F,  -30.429F, -52.798F,
    -74.274F, -11.494F, -33.191F, -55.596F, -77.074F, -14.324F, -36.008F, -58.26F,  -79.938F, -17.096F, -38.808F,
    -60.87F,  -82.884F, -19.824F, -41.603F, -63.498F, -85.933F, -22.513F, -44.404F, -66.144F, -89.105F};
constexpr std::array<float, CHANNELS> BEAMS_DOME_V2 = {
    -2.487F,  -47.201F, -25.174F, -68.819F, -5.596F,  -49.999F, -27.811F, -71.525F, -8.591F,  -52.798F, -30.429F,
    -74.274F, -11.494F, -55.596F, -33.191F, -77.074F, -14.324F, -58.26F,  -36.008F, -79.938F, -17.096F, -60.87F,
    -38.808F, -82.884F, -19.824F, -63.498F, -41.603F, -85.933F, -22.513F, -66.144F, -44.404F, -89.105F};

const ModelDescription MODELS[] = {
    {71, 0, "Dovrin HD", "", BEAMS_HD, FIRING_A, 0.03416F, 53999, true, 38025},
    {90, 1, "Dovrin Dome", "", BEAMS_DOME, FIRING_A, 0.0209F, 18000, false, 33224},
    {93, 2, "Dovrin Dome", "v2", BEAMS_DOME_V2, FIRING_B, 0.0209F, 18000, false, 33224},
};

// A steady clock keeps the revolution timeout independent of changes to the system time. The
// stamps made from it are therefore not calendar times.
std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

/// Everything a conversion touches, shared with the published converters (which hold it weakly),
/// so a conversion running while the parser ends finishes on live state.
struct UdpHdPacketParser::State {
    using Points = ytl::AoS<SensorCart, SensorPolarK7, SensorIntensity>;

    // Guards the members below except lastArrival, which is atomic because callers get a reference
    // to it and read it without the lock.
    std::mutex mutex;
    Logger logger;
    Now now;
    std::shared_ptr<DeviceInfoDriver> deviceInfo;
    std::string parametersName;
    std::string sensorName;
    const ModelDescription* description = nullptr;
    int model = -1;
    int ringCount = -1;
    bool modelChosen = false;
    std::vector<float> beamSin, beamCos;
    // The inverse of the model's firing table: for an output row, the channel that fills it.
    std::vector<std::size_t> channelOfRow;
    // Azimuth of the last column examined, in hundredths of a degree. A smaller one after it marks
    // a new revolution.
    std::uint32_t lastAzimuth = NO_AZIMUTH;
    std::uint64_t cloudSequence = 0;
    std::atomic<std::int64_t> lastArrival{0};
    // Start of the current collection, from which the revolution timeout is measured.
    std::int64_t cloudStart = 0;
    // Applied on top of the 0.01 scale: a raw distance of 1000 becomes 10.0 and then 4.0.
    double distanceFactor = 0.4;
    std::array<std::uint16_t, BLOCKS> blockAzimuth{};
    std::array<std::uint16_t, POINTS> pointAzimuth{};
    std::array<float, POINTS> pointDistance{};
    std::array<float, POINTS> pointIntensity{};
    Points points;

    bool selectModel(const std::uint8_t* packet);
    void parse(const std::uint8_t* packet);
    void appendPoints(std::size_t first, std::size_t end);
    std::unique_ptr<Cloud> buildCloud(std::int64_t time);
    std::unique_ptr<Cloud> convert(const std::vector<std::uint8_t>& packet);
};

// Expects a packet whose length has been checked, since it reads the code at a fixed offset. Once
// a model is chosen, later codes are not looked at, so the tables never change under a partly
// built cloud.
bool UdpHdPacketParser::State::selectModel(const std::uint8_t* packet) {
    if (modelChosen) {
        return true;
    }
    const std::uint8_t code = packet[MODEL_OFFSET];
    const ModelDescription* found = nullptr;
    for (const ModelDescription& candidate : MODELS) {
        if (candidate.code == code) {
            found = &candidate;
        }
    }
    if (found == nullptr) {
        logger.errorStream() << "Lidar type Unknown. Shutting down...";
        return false;
    }
    // Only a known code selects the model, so a later packet of a known model is still decoded.
    modelChosen = true;
    // Restarts the timeout, so the wait for the first recognised packet does not count against the
    // first cloud.
    cloudStart = now();
    description = found;
    model = found->model;
    ringCount = static_cast<int>(CHANNELS);
    beamSin.assign(CHANNELS, 0.0F);
    beamCos.assign(CHANNELS, 0.0F);
    channelOfRow.assign(CHANNELS, 0);
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        // For FIRING_A, channel 1 has row 8, so entry 8 becomes 1.
        channelOfRow[found->firing[c]] = c;
        const double angle = static_cast<double>(found->beams[c]) * DEGREE;
        beamSin[c] = static_cast<float>(std::sin(angle));
        beamCos[c] = static_cast<float>(std::cos(angle));
    }
    logger.debugStream() << "Lidar type " << found->name << found->suffix << " activated";
    deviceInfo->setDeviceProperty("model", found->name);
    deviceInfo->publish(parametersName);
    return true;
}

// Decodes a whole packet into the per-packet arrays, overwriting the previous one. Points are
// stored block by block, so the index is the block number times CHANNELS plus the channel.
void UdpHdPacketParser::State::parse(const std::uint8_t* packet) {
    for (std::size_t b = 0; b < BLOCKS; ++b) {
        // Turns the raw azimuth by 90 degrees and keeps it below 36000: a raw 30000 becomes 39000
        // and then 3000.
        blockAzimuth[b] = static_cast<std::uint16_t>((u16le(packet + b * BLOCK_SIZE + 2) + 9000U) % 36000U);
    }
    const bool dual = packet[RETURN_MODE_OFFSET] == DUAL_RETURN;
    // Forward step between two block azimuths across the zero crossing: from 35990 to 10 the
    // difference is -35980, which becomes 20.
    auto step = [this](std::size_t later, std::size_t earlier) {
        const int difference = static_cast<int>(blockAzimuth[later]) - static_cast<int>(blockAzimuth[earlier]);
        return static_cast<std::uint32_t>(difference < 0 ? difference + 36000 : difference);
    };
    for (std::size_t b = 0; b < BLOCKS; ++b) {
        std::uint32_t delta = 0;
        if (dual) {
            // In dual return mode the step is taken between blocks two apart, otherwise between
            // neighbours. The last blocks have no successor in the packet and reuse the step that
            // leads up to them.
            delta = b < 10 ? step(b + 2, b) : step(b, b - 2);
        } else {
            delta = b < 11 ? step(b + 1, b) : step(11, 10);
        }
        const std::uint8_t* block = packet + b * BLOCK_SIZE;
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            const std::size_t i = b * CHANNELS + c;
            // Spreads the block's step over its 32 channels. With a step of 20, channel 16 is
            // advanced by 10 and channel 31 by 620 >> 5 = 19. The sum is cut to 16 bits before it
            // is reduced to one turn.
            const std::uint32_t advanced = (blockAzimuth[b] + ((static_cast<std::uint32_t>(c) * delta) >> 5)) % 65536U;
            pointAzimuth[i] = static_cast<std::uint16_t>(advanced % 36000U);
            // Each channel takes three bytes after the four-byte block header: two for the
            // distance, low byte first, and one for the intensity.
            const float metres = static_cast<float>(u16le(block + 4 + 3 * c)) * 0.01F;
            pointDistance[i] = static_cast<float>(static_cast<double>(metres) * distanceFactor);
            pointIntensity[i] = static_cast<float>(block[6 + 3 * c]);
        }
    }
}

// Converts the decoded points from first up to, but not including, end. It needs a chosen model
// and a parsed packet. A point is added even when its distance is out of range, because buildCloud
// relies on complete columns.
void UdpHdPacketParser::State::appendPoints(std::size_t first, std::size_t end) {
    const AngleTables& tables = angleTables();
    const ModelDescription& m = *description;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::size_t rings = static_cast<std::size_t>(ringCount);
    for (std::size_t i = first; i < end; ++i) {
        const std::uint32_t a = pointAzimuth[i];
        const std::size_t c = i % rings;
        // Angles are table indices in hundredths of a degree. For the HD model azimuth 0 gives
        // 89999 mod 36000 = 17999 and the angle falls as the azimuth rises; for the Dome models 0
        // gives 18000 and the angle rises.
        const std::uint32_t theta = m.thetaReversed ? (m.thetaAdd + 36000U - a) % 36000U : (a + m.thetaAdd) % 36000U;
        const std::uint32_t phi = (a + m.phiAdd) % 36000U;
        const float d = pointDistance[i];
        // Stays NaN when the distance is outside the range, whose lower bound is included and
        // upper bound is not. The polar part still carries the measured distance.
        SensorCart cart(nan, nan, nan);
        if (static_cast<double>(d) >= MIN_RANGE && static_cast<double>(d) < MAX_RANGE) {
            const float h = d * beamCos[c];
            // The origin of the beam lies on a circle of radius lensOffset at angle phi; the
            // horizontal part of the distance is then added along theta.
            cart = SensorCart(m.lensOffset * tables.cos[phi] + h * tables.cos[theta],
                              m.lensOffset * tables.sin[phi] + h * tables.sin[theta], d * beamSin[c]);
        }
        const float azimuth = static_cast<float>(static_cast<double>(theta) * 0.01 * DEGREE);
        points.push_back(ytl::Compound<SensorCart, SensorPolarK7, SensorIntensity>(
            cart, SensorPolarK7(d, azimuth, m.beams[c]), SensorIntensity(pointIntensity[i])));
    }
}

// Reorders the points from column order into row order, with row 0 holding the highest beam. It
// leaves the points in place, so the caller must clear them.
std::unique_ptr<UdpHdPacketParser::Cloud> UdpHdPacketParser::State::buildCloud(std::int64_t time) {
    const std::size_t n = points.size();
    const std::size_t rings = static_cast<std::size_t>(ringCount);
    // The size is checked for sequence numbers 0, 100, 200 and so on. A throw leaves the number
    // unchanged, so the next attempt is checked again.
    if (cloudSequence % 100 == 0 && (n == 0 || n % rings != 0)) {
        logger.warnStream() << "Somehow got UDP points [" << n << "] not a multiple of " << ringCount;
        throw std::logic_error("Cannot process wrongly sized pointcloud");
    }
    const std::size_t columns = n / rings;
    ytl::Slice<SensorCart> cart;
    ytl::Slice<SensorPolarK7> polar;
    ytl::Slice<SensorIntensity> intensity;
    cart.reserve(columns * rings);
    polar.reserve(columns * rings);
    intensity.reserve(columns * rings);
    const bool hd = model == 0;
    for (std::size_t r = 0; r < rings; ++r) {
        for (std::size_t j = 0; j < columns; ++j) {
            // For a Dome with 3 columns, row 8 (channel 1) and column 2 read point 2 * 32 + 1 =
            // 65. The HD model counts from the end, which reverses both columns and rows: row 8
            // and column 0 read point 3 * 32 - 1 - 1 = 94, channel 30 of the last column.
            const std::size_t s = hd ? (columns - j) * rings - channelOfRow[r] - 1 : j * rings + channelOfRow[r];
            const auto& point = points[s];
            cart.push_back(static_cast<const SensorCart&>(point));
            polar.push_back(static_cast<const SensorPolarK7&>(point));
            intensity.push_back(static_cast<const SensorIntensity&>(point));
        }
    }
    auto cloud = std::make_unique<Cloud>(
        modules::SensorCloudMeta(ytl::Dim<2, 0>(columns, rings), ytl::SensorID(sensorName),
                                 ytl::Sequence(cloudSequence), ytl::TimeStamp(static_cast<std::uint64_t>(time))),
        ytl::SoA<SensorCart, SensorPolarK7, SensorIntensity>(std::move(cart), std::move(polar), std::move(intensity)));
    ++cloudSequence;
    return cloud;
}

// Returns a cloud only for the packet in which a revolution ends, and null otherwise, also after a
// failure. The caller must hold the mutex.
std::unique_ptr<UdpHdPacketParser::Cloud> UdpHdPacketParser::State::convert(const std::vector<std::uint8_t>& packet) {
    // A shorter packet, or one whose blocks are not all flagged, is refused before any byte of it
    // is decoded: the client delivers whole packets, anything else is not an MSOP packet.
    if (packet.size() < MSOP_SIZE || !blockFlagsValid(packet.data())) {
        return nullptr;
    }
    try {
        if (!selectModel(packet.data())) {
            return nullptr;
        }
        parse(packet.data());
        const std::int64_t arrived = now();
        if (arrived - cloudStart >= REVOLUTION_TIMEOUT_NS) {
            logger.errorStream() << "It takes too long to collect the complete pointcloud";
            // The stale points are dropped and the azimuth is forgotten, so this packet begins a
            // new cloud instead of closing an incomplete one.
            points.clear();
            lastAzimuth = NO_AZIMUTH;
            cloudStart = arrived;
        }
        const std::size_t rings = static_cast<std::size_t>(ringCount);
        std::size_t split = POINTS;
        for (std::size_t i = 0; i < POINTS; i += rings) {
            const std::uint32_t a = pointAzimuth[i];
            // Only the first channel of each block is compared, so a split never cuts a column.
            // After 35990, an azimuth of 10 ends the revolution; an equal azimuth, as paired
            // blocks can have, does not.
            if (lastAzimuth != NO_AZIMUTH && lastAzimuth > a) {
                lastAzimuth = a;
                split = i;
                break;
            }
            lastAzimuth = a;
        }
        // The order matters: the points before the split complete the old cloud, it is built and
        // cleared, and only then do the remaining points open the next one.
        appendPoints(0, split);
        if (split == POINTS) {
            return nullptr;
        }
        cloudStart = arrived;
        lastArrival = arrived;
        std::unique_ptr<Cloud> cloud = buildCloud(arrived);
        points.clear();
        appendPoints(split, POINTS);
        return cloud;
    } catch (const std::exception& error) {
        logger.warnStream() << "convert: " << error.what();
    } catch (...) {
        logger.errorStream() << "convert: unknown";
    }
    // Reached only after an exception: the partial cloud is given up and the next packet starts
    // collecting afresh.
    points.clear();
    return nullptr;
}

UdpHdPacketParser::UdpHdPacketParser(const IO_Sensor_Client_Params& params,
                                     std::shared_ptr<DeviceInfoDriver> deviceInfo, Now now)
    : Parser(params, deviceInfo), state_(std::make_shared<State>()) {
    std::string loggerName = "UDP HD Driver MSOP [" + params.host + "]";
    if (deviceInfo) {
        const std::string group = deviceInfo->deviceProperties()["group_ip"];
        if (!group.empty()) {
            loggerName += " grp [" + group + "]";
        }
        driverInfo_ = std::move(deviceInfo);
    } else {
        driverInfo_ = std::make_shared<DeviceInfoDriver>("");
        // The base class was given a null pointer, so it is pointed at the new object too.
        deviceInfo_ = driverInfo_;
    }
    logger = LoggingManager::getInstance().getLogger(loggerName);
    state_->logger = logger;
    // Must be set before initPacketProcessing, which reads the clock.
    state_->now = now ? std::move(now) : Now(steadyNow);
    state_->deviceInfo = driverInfo_;
    initPacketProcessing(params);
}

UdpHdPacketParser::~UdpHdPacketParser() = default;

void UdpHdPacketParser::initPacketProcessing(const IO_Sensor_Client_Params& params) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->parametersName = params.name;
        state_->sensorName = params.name;
        state_->points.reserve(RESERVED_POINTS);
        // Builds the tables now, so the first packet does not pay for it.
        angleTables();
        state_->lastAzimuth = NO_AZIMUTH;
        state_->cloudStart = state_->now();
        state_->lastArrival = state_->cloudStart;
    }
    // The published converter holds only a weak pointer, so it does not keep the state alive once
    // the parser is gone. It then reports alive as false; a null packet while the parser lives
    // gives alive without a cloud.
    const std::weak_ptr<State> weak = state_;
    modules::PacketConverter converter = [weak](const Packet& packet) {
        modules::ConvertedPacket result;
        const std::shared_ptr<State> state = weak.lock();
        result.alive = state != nullptr;
        if (state && packet) {
            std::lock_guard<std::mutex> lock(state->mutex);
            result.cloud = state->convert(*packet);
        }
        return result;
    };
    messaging::MessageBoard::instance().dispatch<modules::PacketConverter>(modules::POINTCLOUD_CONVERTER_GROUP,
                                                                           params.name, converter);
}

// Decodes into the state's arrays without adding to the cloud. Unlike convert, it throws on a
// short packet or when no model has been chosen yet.
void UdpHdPacketParser::parse(const std::vector<std::uint8_t>& packet) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (packet.size() < MSOP_SIZE || !state_->modelChosen) {
        throw std::invalid_argument("UDP HD parse needs a chosen model and a packet of at least 1212 bytes");
    }
    state_->parse(packet.data());
}

bool UdpHdPacketParser::selectModel(const std::vector<std::uint8_t>& packet) {
    if (packet.size() < MSOP_SIZE) {
        return false;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->selectModel(packet.data());
}

// Shares lock and state with the published converter, so packets given to either go into the same
// cloud.
std::unique_ptr<UdpHdPacketParser::Cloud> UdpHdPacketParser::convertPacket(const Packet& packet) {
    if (!packet) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->convert(*packet);
}

std::atomic<std::int64_t>& UdpHdPacketParser::lastArrival() { return state_->lastArrival; }

// Gives -1 until a packet has selected the model; ringCount does the same.
int UdpHdPacketParser::model() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->model;
}

int UdpHdPacketParser::ringCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ringCount;
}

}  // namespace client
}  // namespace varnello
