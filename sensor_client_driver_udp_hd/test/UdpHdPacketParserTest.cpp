/*
 * Feeds hand-built packets to the UDP HD parser and compares the clouds it returns with values
 * worked out independently. Most tests go through a fixture whose clock stands still until the
 * test moves it. A cloud comes back only once a block azimuth falls below the one before it, so
 * nearly every test sends a packet to be examined and then one starting at a lower angle to close
 * the revolution. Raw azimuths are shifted by 90.00 degrees in the parser's turned frame, which is
 * why raw 100 is expected as 91.00 degrees.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <logging_manager/testing/LogCapture.h>
#include <message_board/MessageBoard.h>

#include <udp_hd/UdpHdPacketParser.h>

#include "UdpHdPackets.h"

namespace varnello {
namespace client {
namespace {

using namespace udp_hd_test;
using Cloud = UdpHdPacketParser::Cloud;
using modules::SensorCart;
using modules::SensorIntensity;
using modules::SensorPolarK7;

// Beam elevation in degrees, indexed by firing channel. The order is that of the channels and not
// of the angles, whereas cloud rows run from the highest beam to the lowest, so tests must map
// between the two.
constexpr float HD_BEAMS[32] = {-54.7F, -31.0F, -9.0F,  3.0F,   -51.5F, -28.0F, -7.5F,  4.5F,   -49.0F, -25.0F, -6.0F,
                                6.0F,   -46.0F, -22.0F, -4.5F,  7.5F,   -43.0F, -18.5F, -3.0F,  9.0F,   -40.0F, -15.0F,
                                -1.5F,  11.0F,  -37.0F, -12.0F, 0.0F,   13.0F,  -34.0F, -10.5F, 1.5F,   15.0F};

// The host reappears in the log source that tests search for, and the name becomes the cloud's
// sensor ID, so changing either also changes expectations further down.
IO_Sensor_Client_Params paramsOf(const std::string& name) {
    IO_Sensor_Client_Params params;
    params.host = "192.0.2.7";
    params.name = name;
    params.port = 2368;
    return params;
}

/// A parser on a clock the test moves.
struct Fixture {
    // The clock lambda reads now through this. Members are initialised in declaration order, so
    // now must stay declared ahead of parser, and the fixture must not be copied or moved while
    // its parser is in use.
    explicit Fixture(const std::string& name = "hd") : parser(paramsOf(name), nullptr, [this] { return now; }) {}
    // Collects only finished clouds: a packet for which convertPacket returns null adds nothing,
    // and the revolution still being gathered after the last packet is not in the result.
    std::vector<Cloud> feed(const std::vector<std::vector<std::uint8_t>>& packets) {
        std::vector<Cloud> clouds;
        for (const auto& packet : packets) {
            if (std::unique_ptr<Cloud> cloud = parser.convertPacket(shared(packet))) {
                clouds.push_back(std::move(*cloud));
            }
        }
        return clouds;
    }
    std::int64_t now = 0;
    UdpHdPacketParser parser;
};

std::vector<std::uint8_t> packetWith(std::array<std::uint16_t, 12> azimuths, std::uint8_t model = 71) {
    MsopFields fields;
    fields.blockAzimuth = azimuths;
    fields.model = model;
    return msop(fields);
}

// Dimension 0 counts columns and dimension 1 rows, while the points lie row after row; a flat
// index is therefore row * columns + column.
std::size_t rowsOf(const Cloud& c) { return static_cast<const ytl::Dim<2, 0>&>(c).size(1); }
std::size_t columnsOf(const Cloud& c) { return static_cast<const ytl::Dim<2, 0>&>(c).size(0); }

// The point of block b, channel c of a packet whose block azimuths are az (in the parser's turned
// frame) and whose azimuth step is step, computed the long way in double precision.
SensorCart expectedHdPoint(std::uint32_t blockAzimuth, std::uint32_t step, std::size_t channel, double d) {
    const double degree = M_PI / 180.0;
    // Channels fire one after another within a block, each 1/32 of the step later, rounded down to
    // a hundredth of a degree. With step 20, channel 16 adds 320 >> 5 = 10 and channel 31 adds 620
    // >> 5 = 19.
    const std::uint32_t a = (blockAzimuth + static_cast<std::uint32_t>((channel * step) >> 5)) % 36000;
    // The horizontal angle falls as the azimuth rises: a = 9100 gives 44899 % 36000 = 8899, or
    // 88.99 degrees. Since a is below 36000, the unsigned subtraction cannot go below zero.
    const double theta = ((53999 - a) % 36000) * 0.01 * degree;
    // Direction of the 0.03416 m horizontal offset that is added to the beam itself; a = 9100
    // gives 47125 % 36000 = 11125, or 111.25 degrees.
    const double phi = ((a + 38025) % 36000) * 0.01 * degree;
    const double beam = HD_BEAMS[channel] * degree;
    const double h = d * std::cos(beam);
    return SensorCart(static_cast<float>(0.03416 * std::cos(phi) + h * std::cos(theta)),
                      static_cast<float>(0.03416 * std::sin(phi) + h * std::sin(theta)),
                      static_cast<float>(d * std::sin(beam)));
}

TEST(UdpHdPacketParserTest, KnownHdPacketGivesItsExactCloud) {
    Fixture f;
    std::vector<std::uint8_t> first = packetWith(rising(100, 20));  // blocks at 91.00 to 93.20 degrees
    for (std::size_t b = 0; b < 12; ++b) {
        for (std::size_t c = 0; c < 32; ++c) {
            // Distances differ between the channels of a block and between the blocks of a
            // channel, so a swapped row or a reversed column order shows up as a wrong range.
            setDistance(first, b, c, static_cast<std::uint16_t>(1000 + 10 * c + b));
        }
    }
    const std::vector<Cloud> clouds = f.feed({first, packetWith(rising(0, 20))});  // wraps at its first block
    ASSERT_EQ(clouds.size(), 1U);
    const Cloud& cloud = clouds.front();
    ASSERT_EQ(rowsOf(cloud), 32U);
    ASSERT_EQ(columnsOf(cloud), 12U);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(cloud), "hd");
    EXPECT_EQ(static_cast<const ytl::Sequence&>(cloud).value, 0U);

    std::vector<float> descending(std::begin(HD_BEAMS), std::end(HD_BEAMS));
    std::sort(descending.begin(), descending.end(), std::greater<float>());
    for (std::size_t r = 0; r < 32; ++r) {
        // Finds which channel belongs to row r. This works because no two beams share an angle;
        // row 0 (15 degrees) is channel 31.
        const std::size_t channel = static_cast<std::size_t>(
            std::find(std::begin(HD_BEAMS), std::end(HD_BEAMS), descending[r]) - std::begin(HD_BEAMS));
        for (std::size_t j = 0; j < 12; ++j) {
            const std::size_t index = r * 12 + j;
            const std::size_t block = 11 - j;  // HD columns run against the firing order
            const SensorPolarK7& polar = cloud.getSlice<SensorPolarK7>()[index];
            ASSERT_EQ(polar.verticalAngle, descending[r]) << r;
            // One raw unit is 0.004 m, so channel 0 of block 0, raw 1000, lies at 4.0 m.
            const double d = (1000 + 10 * channel + block) * 0.004;
            EXPECT_NEAR(polar.range, d, 1e-6) << r << "," << j;
            const SensorCart expected = expectedHdPoint(9100 + 20 * static_cast<std::uint32_t>(block), 20, channel, d);
            const SensorCart& cart = cloud.getSlice<SensorCart>()[index];
            EXPECT_NEAR(cart.x, expected.x, 1e-4) << r << "," << j;
            EXPECT_NEAR(cart.y, expected.y, 1e-4) << r << "," << j;
            EXPECT_NEAR(cart.z, expected.z, 1e-4) << r << "," << j;
            EXPECT_EQ(cloud.getSlice<SensorIntensity>()[index].intensity, 7.0F);
        }
    }
}

TEST(UdpHdPacketParserTest, RangesAndAzimuthSteps) {
    struct Case {
        const char* name;
        std::uint8_t returnMode;
        std::array<std::uint16_t, 12> azimuths;
        std::size_t channel;
        std::uint16_t raw;
        float range;
        // Whether the Cartesian point is valid. The polar range is expected in either case, so a
        // point outside the limits loses its coordinates but not its distance.
        bool coordinates;
        std::uint32_t pointAzimuth;  // of block 0's channel, turned frame
    };
    // The first three cases step by 20: channel 16 lands at 9000 + 10 and channel 5 at 9000 + (100
    // >> 5) = 9003. With dual return, neighbouring blocks share an azimuth, so the step is the 40
    // between pairs and channel 16 lands at 9000 + 20. The far bound is itself excluded: 37500 *
    // 0.004 is exactly 150 m and has no coordinates.
    const std::vector<Case> cases = {
        {"1.0 m", 0x37, rising(0, 20), 16, 250, 1.0F, true, 9010},
        {"0.296 m, nearer than 0.3 m", 0x37, rising(0, 20), 16, 74, 0.296F, false, 9010},
        {"150 m, the far bound", 0x37, rising(0, 20), 5, 37500, 150.0F, false, 9003},
        {"dual return steps over the pair",
         0x39,
         {0, 0, 40, 40, 80, 80, 120, 120, 160, 160, 200, 200},
         16,
         250,
         1.0F,
         true,
         9020},
    };
    for (const Case& c : cases) {
        Fixture f;
        MsopFields fields;
        fields.blockAzimuth = c.azimuths;
        fields.returnMode = c.returnMode;
        std::vector<std::uint8_t> packet = msop(fields);
        setDistance(packet, 0, c.channel, c.raw);
        const std::vector<Cloud> clouds = f.feed({packet, packetWith(rising(35000, 20))});  // 80.00 degrees: a wrap
        ASSERT_EQ(clouds.size(), 1U) << c.name;
        const Cloud& cloud = clouds.front();
        const std::size_t columns = columnsOf(cloud);
        // The row equals the number of beams above this one: channel 16 at -43 degrees has 27
        // above it, channel 5 at -28 degrees has 22.
        const auto row = static_cast<std::size_t>(
            std::count_if(std::begin(HD_BEAMS), std::end(HD_BEAMS), [&](float b) { return b > HD_BEAMS[c.channel]; }));
        const std::size_t index = row * columns + (columns - 1);  // block 0 is the last HD column
        const SensorPolarK7& polar = cloud.getSlice<SensorPolarK7>()[index];
        EXPECT_FLOAT_EQ(polar.range, c.range) << c.name;
        EXPECT_EQ(!cloud.getSlice<SensorCart>()[index].isInvalid(), c.coordinates) << c.name;
        // The comparison below is exact, so the constant and the order of the multiplications
        // matter; a more precise pi could round to another float. For 9010 the angle is 89.89
        // degrees.
        const float theta = static_cast<float>(((53999 - c.pointAzimuth) % 36000) * 0.01 * 0.01745329);
        EXPECT_EQ(polar.horizontalAngle, theta) << c.name;
    }
}

TEST(UdpHdPacketParserTest, TenMetresOnTheLevelBeam) {
    Fixture f;
    std::vector<std::uint8_t> packet = packetWith(rising(0, 20));
    setDistance(packet, 0, 26, 2500);  // channel 26: 0 degrees
    const std::vector<Cloud> clouds = f.feed({packet, packetWith(rising(35000, 20))});
    ASSERT_EQ(clouds.size(), 1U);
    const std::size_t row = 9;  // 15, 13, 11, 9, 7.5, 6, 4.5, 3, 1.5, then 0
    const std::size_t index = row * 12 + 11;
    const SensorCart& cart = clouds.front().getSlice<SensorCart>()[index];
    const float theta = clouds.front().getSlice<SensorPolarK7>()[index].horizontalAngle;
    EXPECT_EQ(cart.z, 0.0F);
    const double phi = ((9000 + 38025) % 36000) * 0.01 * M_PI / 180.0;
    // Taking away the offset leaves the bare beam, whose length must be the measured 2500 * 0.004
    // = 10 m and whose direction must be the polar angle.
    EXPECT_NEAR(std::hypot(cart.x - 0.03416 * std::cos(phi), cart.y - 0.03416 * std::sin(phi)), 10.0, 1e-4);
    EXPECT_NEAR(std::atan2(cart.y - 0.03416 * std::sin(phi), cart.x - 0.03416 * std::cos(phi)), theta, 1e-5);
}

TEST(UdpHdPacketParserTest, TheWrapSplitsAPacketBetweenTwoClouds) {
    Fixture f;
    // Turned azimuths: 357.00 to 359.20; then 359.40, 359.60, 359.80 and a restart at 0.00.
    const std::vector<Cloud> clouds =
        f.feed({packetWith(rising(26700, 20)), packetWith(rising(26940, 20)), packetWith(rising(27180, 20)),
                packetWith(rising(27000, 20)), packetWith(rising(27300, 20)), packetWith(rising(27000, 20))});
    // Packet 4 restarts at 0.00 after packet 3 ended at 4.00 and so closes the second cloud;
    // packet 6 does the same to the third after 5.20. The blocks of packet 6 itself stay in the
    // parser.
    ASSERT_EQ(clouds.size(), 3U);
    EXPECT_EQ(columnsOf(clouds[0]), 15U);  // 12 blocks and the 3 before the restart
    EXPECT_EQ(columnsOf(clouds[1]), 21U);  // the other 9, then 12
    EXPECT_EQ(columnsOf(clouds[2]), 24U);  // a split ends the packet's wrap search: its rest is not looked at
    for (std::size_t i = 0; i < clouds.size(); ++i) {
        EXPECT_EQ(static_cast<const ytl::Sequence&>(clouds[i]).value, i);
    }
    // The newest firing comes first in an HD row, channel order reversed: row 0 is channel 31 of the
    // block at 359.80 degrees, the last one before the restart, 31/32 of a step further on.
    const float newest = clouds[0].getSlice<SensorPolarK7>()[0].horizontalAngle;
    // Worked through: 35980 + 19 = 35999, and 53999 - 35999 = 18000, so the expected angle is
    // 180.00 degrees.
    EXPECT_EQ(newest, static_cast<float>(((53999 - (35980 + 19)) % 36000) * 0.01 * 0.01745329));
}

TEST(UdpHdPacketParserTest, ARevolutionTakingTooLongIsDropped) {
    LogCapture& log = LogCapture::instance();
    log.clear();
    Fixture f;
    f.feed({packetWith(rising(100, 20))});
    // Only the clock can cause the drop here: the next packet starts at 94.00 degrees, carrying on
    // from 93.20 without a wrap.
    f.now = 1'001'000'000;
    const std::vector<Cloud> clouds = f.feed({packetWith(rising(400, 20)), packetWith(rising(0, 20))});
    ASSERT_EQ(clouds.size(), 1U);
    EXPECT_EQ(columnsOf(clouds[0]), 12U);  // only the packet after the drop
    EXPECT_TRUE(log.contains("error", "UDP HD Driver MSOP [192.0.2.7]",
                             "It takes too long to collect the complete pointcloud"));
    // The stamp follows the injected clock and not the time bytes inside the packet.
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(clouds[0]).value, 1'001'000'000U);
}

TEST(UdpHdPacketParserTest, ModelLinesAndTheFirstKnownCode) {
    LogCapture& log = LogCapture::instance();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> codes;
        int model;
        std::string line;
        std::string property;
    };
    const std::vector<Case> cases = {
        {"HD", {71}, 0, "Lidar type Dovrin HD activated", "Dovrin HD"},
        {"Dome", {90}, 1, "Lidar type Dovrin Dome activated", "Dovrin Dome"},
        {"Dome v2", {93}, 2, "Lidar type Dovrin Domev2 activated", "Dovrin Dome"},
        {"an unknown code, then a known one", {12, 93}, 2, "Lidar type Dovrin Domev2 activated", "Dovrin Dome"},
        {"a known code stays chosen", {90, 71}, 1, "Lidar type Dovrin Dome activated", "Dovrin Dome"},
    };
    // The activation lines are logged at debug level, so the level is lowered before they are
    // looked for.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    for (const Case& c : cases) {
        log.clear();
        Fixture f("model-" + std::to_string(c.model));
        for (std::uint8_t code : c.codes) {
            f.parser.convertPacket(shared(packetWith(rising(0, 20), code)));
        }
        EXPECT_EQ(f.parser.model(), c.model) << c.name;
        EXPECT_TRUE(log.contains("debug", "UDP HD Driver MSOP [192.0.2.7]", c.line)) << c.name;
        // Models 1 and 2 share one property text; only the model number and the log line tell them
        // apart.
        EXPECT_EQ(f.parser.deviceInfoDriver()->getDeviceProperty("model"), c.property) << c.name;
        // An unknown code is reported once and leaves the choice open, so the 93 that follows 12
        // is still taken.
        EXPECT_EQ(log.count("Lidar type Unknown. Shutting down..."), c.codes.front() == 12 ? 1U : 0U) << c.name;
    }
}

TEST(UdpHdPacketParserTest, PacketsThatAreNoMsopPacketsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const std::vector<Case> cases = {
        {"one byte short", [](std::vector<std::uint8_t>& p) { p.pop_back(); }},
        {"empty", [](std::vector<std::uint8_t>& p) { p.clear(); }},
        {"block 5 without FF EE", [](std::vector<std::uint8_t>& p) { p[501] = 0xEF; }},
        {"block 11 without FF", [](std::vector<std::uint8_t>& p) { p[1100] = 0x00; }},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::vector<std::uint8_t> spoilt = packetWith(rising(100, 20));
        c.spoil(spoilt);
        // Had the spoilt packet been accepted, its 91.00 degrees would make the good packet's
        // 90.00 a wrap and produce a cloud. An empty result therefore proves the refusal.
        const std::vector<Cloud> clouds = f.feed({spoilt, packetWith(rising(0, 20))});
        EXPECT_TRUE(clouds.empty()) << c.name;
        EXPECT_EQ(f.parser.model(), 0) << c.name;  // chosen by the good packet only
    }
    // Extra bytes behind the 1212 of a packet do no harm. Calling parse directly on a short buffer
    // throws, whereas convertPacket above just returns null.
    Fixture longer;
    std::vector<std::uint8_t> big = packetWith(rising(100, 20));
    big.resize(1300, 0xAB);
    EXPECT_EQ(longer.feed({big, packetWith(rising(0, 20))}).size(), 1U);
    EXPECT_THROW(longer.parser.parse(std::vector<std::uint8_t>(100)), std::invalid_argument);
}

TEST(UdpHdPacketParserTest, TheConverterIsPublishedAndEndsWithItsParser) {
    messaging::MessageBoard& board = messaging::MessageBoard::instance();
    std::vector<modules::PacketConverter> received;
    // Subscribed before the parser exists, because its constructor already publishes a converter;
    // initPacketProcessing then publishes a second one.
    board.subscribeToUpdate<modules::PacketConverter>(
        modules::POINTCLOUD_CONVERTER_GROUP, "published",
        [&](const modules::PacketConverter& converter) { received.push_back(converter); });
    auto parser = std::make_unique<UdpHdPacketParser>(paramsOf("published"), nullptr);
    ASSERT_EQ(received.size(), 1U);
    parser->initPacketProcessing(paramsOf("published"));
    ASSERT_EQ(received.size(), 2U);
    // Bound after both publications, since another push_back could reallocate the vector and leave
    // this reference dangling.
    const modules::PacketConverter& converter = received.front();
    // A null packet serves as a pure liveness query.
    EXPECT_TRUE(converter(nullptr).alive);
    EXPECT_FALSE(converter(shared(packetWith(rising(100, 20)))).cloud);
    const modules::ConvertedPacket wrapped = converter(shared(packetWith(rising(0, 20))));
    ASSERT_TRUE(wrapped.cloud);
    EXPECT_EQ(columnsOf(*wrapped.cloud), 12U);
    parser.reset();
    // The converter outlives its parser and must then answer with alive false and no cloud.
    const modules::ConvertedPacket ended = converter(shared(packetWith(rising(100, 20))));
    EXPECT_FALSE(ended.alive);
    EXPECT_FALSE(ended.cloud);
    board.unsubscribe(modules::POINTCLOUD_CONVERTER_GROUP, "published");
}

}  // namespace
}  // namespace client
}  // namespace varnello
