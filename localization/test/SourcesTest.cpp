/*
 * Drives the CAN and INS sources and their parsers with hand-made messages and checks the records
 * that come out. A source picks its parser from the type setting, takes raw messages through
 * slot() and emits finished records through signal, so a listener has to be connected before the
 * messages are sent. Other tests call parse() directly to see whether a message is decoded or
 * refused, and what it leaves in the record.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <localization/CANSource.h>
#include <localization/INSSource.h>
#include <logging_manager/testing/LogCapture.h>

#include "LocalizationTestSupport.h"

namespace varnello::localization::redesign {
namespace {

using namespace testing;

struct TypeCase {
    const char* name;
    const char* type;
    bool accepted;
    // Compared when accepted is false; accepted types expect no exception.
    const char* message;
};

class CANTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CANTypeTest, OnlyKorvanInAnyLetterCase) {
    const TypeCase& c = GetParam();
    SettingsManager settings = sourceSettings("can0", c.type);
    std::string const message = messageOf([&] { CANSource source(settings); });
    EXPECT_EQ(message, c.accepted ? "no exception" : c.message);
}

// Letter case is ignored but blanks are not trimmed, and the error quotes the setting with its
// blank.
INSTANTIATE_TEST_SUITE_P(Types, CANTypeTest,
                         ::testing::Values(TypeCase{"upper", "KORVAN", true, ""}, TypeCase{"mixed", "Korvan", true, ""},
                                           TypeCase{"trailing_blank", "korvan ", false,
                                                    "CAN type 'korvan ' is not a supported CAN device"},
                                           TypeCase{"empty", "", false, "CAN type '' is not a supported CAN device"}),
                         [](const auto& info) { return std::string(info.param.name); });

class INSTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(INSTypeTest, FourDeviceTypesAfterLowerCasing) {
    const TypeCase& c = GetParam();
    SettingsManager settings = sourceSettings("ins0", c.type);
    std::string const message = messageOf([&] { INSSource source(settings); });
    EXPECT_EQ(message, c.accepted ? "no exception" : c.message);
}

// The whole name must match: oxts is not taken as short for oxts3000, nor vn-200 as vn200.
INSTANTIATE_TEST_SUITE_P(
    Types, INSTypeTest,
    ::testing::Values(TypeCase{"vn200", "VN200", true, ""}, TypeCase{"nmea", "Nmea", true, ""},
                      TypeCase{"simulated", "SIMULATED", true, ""}, TypeCase{"oxts3000", "oxts3000", true, ""},
                      TypeCase{"oxts", "oxts", false, "INS type 'oxts' is not a supported INS device"},
                      TypeCase{"vn_dash", "vn-200", false, "INS type 'vn-200' is not a supported INS device"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordsTest, DefaultsAreUnmeasured) {
    const CANData can;
    // A default carries a value while valid stays false, so neither 'INS', -1 nor the identity
    // rotation may be read as a measurement.
    EXPECT_EQ(can.frame.value, "INS");
    EXPECT_FALSE(can.frame.valid);
    EXPECT_FALSE(can.speed.valid);
    EXPECT_EQ(can.speed.value, 0.0f);
    const INSData ins;
    EXPECT_EQ(ins.frame.value, "INS");
    EXPECT_EQ(ins.deviceStatus.value, -1);
    EXPECT_FALSE(ins.deviceStatus.valid);
    EXPECT_TRUE(ins.orientation.orientation.value.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
    EXPECT_FALSE(ins.orientation.orientation.valid);
    INSData copy = testing::recordAt(1, 2, 3);
    copy.frame.set("front");
    const INSData again = copy;
    EXPECT_EQ(again.frame.value, "front");
    EXPECT_EQ(again.position.latitude.value, 1.0);
    INSData invalidCovariance = testing::recordAt(1, 2, 3);
    EXPECT_TRUE(ins::isPositionValid(invalidCovariance.position));
    // The coordinates are still valid here; clearing the covariance alone makes the position
    // invalid.
    invalidCovariance.position.covariance.valid = false;
    EXPECT_FALSE(ins::isPositionValid(invalidCovariance.position));
}

struct Collected {
    std::vector<CANData> records;
};

TEST(CANSourceTest, ARecordGathersFromTwoFramesAndStartsAfresh) {
    SettingsManager settings = sourceSettings("can0", "korvan");
    CANSource source(settings);
    std::vector<CANData> records;
    source.signal.connect([&records](const CANData& r) { records.push_back(r); });
    // E8 03 is 0x03E8 = 1000 in little-endian order, in steps of 0.01 m/s; the third byte is the
    // gear.
    source.slot(canFrame(100, KorvanParser::speedFrameId, {0xE8, 0x03, 0x01}));  // 10 m/s, reverse
    EXPECT_TRUE(records.empty()) << "half a record";
    // 10 27 is 0x2710 = 10000, in steps of 0.0001 rad/s. This frame completes the record, which
    // therefore carries stamp 200 and not the 100 of the speed frame.
    source.slot(canFrame(200, KorvanParser::yawRateFrameId, {0x10, 0x27}));  // 1 rad/s
    ASSERT_EQ(records.size(), 1u);
    const CANData& r = records[0];
    EXPECT_EQ(r.timestamp.value, 200u);
    EXPECT_TRUE(r.timestamp.valid);
    EXPECT_EQ(r.frame.value, "can0");
    // The speed stays positive in reverse; the direction is in the gear.
    EXPECT_FLOAT_EQ(r.speed.value, 10.0f);
    EXPECT_EQ(r.gear.value, reverseGear);
    EXPECT_FLOAT_EQ(r.yawRate.value, 1.0f);
    // F0 D8 is 0xD8F0 read as a signed 16-bit number: 55536 - 65536 = -10000. Had the earlier
    // speed been kept, this frame alone would complete another record.
    source.slot(canFrame(300, KorvanParser::yawRateFrameId, {0xF0, 0xD8}));  // -1 rad/s, no speed yet
    EXPECT_EQ(records.size(), 1u) << "the next record starts from the defaults";
}

struct FrameCase {
    const char* name;
    RawMessage message;
};

class KorvanRejectTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(KorvanRejectTest, MalformedOrForeignFramesAreIgnored) {
    KorvanParser parser("can0");
    CANData record;
    EXPECT_FALSE(parser.parse(GetParam().message, record));
    EXPECT_FALSE(record.speed.valid);
    EXPECT_FALSE(record.yawRate.valid);
}

RawMessage truncated() {
    // Copies the bytes because a RawMessage is constant, then drops one, leaving 23 of 24 while
    // the length byte still says 3.
    std::vector<std::uint8_t> bytes(*canFrame(1, KorvanParser::speedFrameId, {1, 2, 3}));
    bytes.pop_back();
    return raw(bytes);
}

// The extended identifier is the speed identifier with bit 31 set, so that bit must not be masked
// away before comparing. The short speed frame is padded to full size, so its length byte of 2 is
// what gives it away: speed and gear need three bytes.
INSTANTIATE_TEST_SUITE_P(
    Frames, KorvanRejectTest,
    ::testing::Values(FrameCase{"null", nullptr}, FrameCase{"empty", raw({})}, FrameCase{"truncated", truncated()},
                      FrameCase{"extended_identifier",
                                canFrame(1, 0x80000000u | KorvanParser::speedFrameId, {1, 2, 3})},
                      FrameCase{"short_speed_frame", canFrame(1, KorvanParser::speedFrameId, {1, 2})},
                      FrameCase{"unknown_identifier", canFrame(1, 0x200, {1, 2, 3})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CANSourceTest, NothingIsParsedWithoutAListener) {
    KorvanParser parser("can0");
    // Had this frame been stored, the yaw rate frame below would complete a record with it.
    parser.slot(canFrame(1, KorvanParser::speedFrameId, {1, 0, 0}));
    std::vector<CANData> records;
    parser.signal.connect([&records](const CANData& r) { records.push_back(r); });
    parser.slot(canFrame(2, KorvanParser::yawRateFrameId, {1, 0}));
    EXPECT_TRUE(records.empty()) << "the speed frame came while nobody listened";
}

// One text with four sentences: GGA carries the position, GST the standard deviations, RMC speed
// and course, HDT the heading. Together they must yield a single record.
std::string fullFix() {
    return sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n" +
           sentence("GPGST,123519,0.5,1.0,0.8,30.0,0.6,0.7,1.2") + "\r\n" +
           sentence("GPRMC,123519,A,4807.038,N,01131.000,E,010.0,090.0,230394,003.1,W") + "\r\n" +
           sentence("GPHDT,0.0,T") + "\r\n";
}

TEST(NmeaParserTest, AFullFixGivesPositionCovarianceVelocityAndHeading) {
    SettingsManager settings = sourceSettings("gnss", "nmea");
    INSSource source(settings);
    std::vector<INSData> records;
    source.signal.connect([&records](INSData r) { records.push_back(r); });
    source.slot(text(77, fullFix()));
    ASSERT_EQ(records.size(), 1u);
    const INSData& r = records[0];
    EXPECT_EQ(r.timestamp.value, 77u);
    EXPECT_EQ(r.frame.value, "gnss");
    EXPECT_TRUE(ins::isPositionValid(r.position));
    // NMEA packs degrees and minutes together: 4807.038 is 48 + 7.038 / 60 = 48.1173, and
    // 01131.000 is 11 + 31 / 60 = 11.516667.
    EXPECT_NEAR(r.position.latitude.value, 48.1173, 1e-4);
    EXPECT_NEAR(r.position.longitude.value, 11.516667, 1e-5);
    EXPECT_NEAR(r.position.altitude.value, 545.4 + 46.9, 1e-9) << "height above the ellipsoid";
    // GST lists latitude before longitude (0.6, 0.7, 1.2), while the covariance is ordered east,
    // north, up. Squared, the deviations give 0.49, 0.36 and 1.44.
    EXPECT_NEAR(r.position.covariance.value(0, 0), 0.49, 1e-9) << "east: the longitude deviation";
    EXPECT_NEAR(r.position.covariance.value(1, 1), 0.36, 1e-9);
    EXPECT_NEAR(r.position.covariance.value(2, 2), 1.44, 1e-9);
    // RMC gives knots: 10 * 1852 / 3600 is about 5.144 m/s. Course runs clockwise from north, so
    // 90 degrees puts all of it on x.
    EXPECT_NEAR(r.velocity.x.value, 10.0 * 1852.0 / 3600.0, 1e-9) << "course 90: due east";
    EXPECT_NEAR(r.velocity.y.value, 0.0, 1e-9);
    EXPECT_FALSE(r.velocity.z.valid) << "a receiver does not measure the vertical";
    ASSERT_TRUE(r.orientation.orientation.valid);
    // Heading counts from north whereas the x axis points east, so heading 0 is a quarter turn and
    // not the identity rotation.
    Eigen::Vector3d const forward = r.orientation.orientation.value * Eigen::Vector3d::UnitX();
    EXPECT_NEAR(forward.y(), 1.0, 1e-9) << "heading 0: the body x axis points north";
}

struct NmeaCase {
    const char* name;
    std::string content;
    // True when at least one sentence of the content is decoded.
    bool decoded;
};

class NmeaRejectTest : public ::testing::TestWithParam<NmeaCase> {};

TEST_P(NmeaRejectTest, ChecksumsAndFieldsAreCheckedBeforeUse) {
    NmeaParser parser("gnss");
    INSData record;
    EXPECT_EQ(parser.parse(text(1, GetParam().content), record), GetParam().decoded);
}

// The right checksum for the first case is 03. Fix quality 0, hemisphere X and status V are
// refused although their checksums are correct, and 27x is not cut down to 27. The last two cases
// show that the GN talker is accepted, that a final sentence needs no line end, and that a bad
// line does not spoil a good one.
INSTANTIATE_TEST_SUITE_P(
    Sentences, NmeaRejectTest,
    ::testing::Values(
        NmeaCase{"bad_checksum", "$GPHDT,274.07,T*00\r\n", false},
        NmeaCase{"no_checksum", "$GPHDT,274.07,T\r\n", false},
        NmeaCase{"no_fix", sentence("GPGGA,123519,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,"), false},
        NmeaCase{"bad_hemisphere", sentence("GPGGA,1,4807.038,X,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), false},
        NmeaCase{"void_rmc", sentence("GPRMC,1,V,4807.038,N,01131.000,E,1.0,9.0,230394,,"), false},
        NmeaCase{"number_with_text", sentence("GPHDT,27x,T"), false},
        NmeaCase{"vtg", sentence("GNVTG,054.7,T,034.4,M,005.5,N,010.2,K"), true},
        NmeaCase{"one_good_among_bad", "garbage\r\n" + sentence("GPHDT,10,T") + "\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatedParserTest, TheFixedRecordAndItsExactLength) {
    SimulatedINSParser parser("sim");
    INSData record;
    // Eight doubles after the stamp make 8 + 64 = 72 bytes. The last value is a variance used as
    // it stands: 0.25 is not squared.
    ASSERT_TRUE(parser.parse(simulated(5, {48.0, 11.0, 500.0, 1.0, 2.0, 3.0, 0.0, 0.25}), record));
    EXPECT_EQ(record.timestamp.value, 5u);
    EXPECT_TRUE(ins::isPositionValid(record.position));
    EXPECT_DOUBLE_EQ(record.position.covariance.value(1, 1), 0.25);
    EXPECT_TRUE(record.velocity.allValid());
    EXPECT_DOUBLE_EQ(record.velocity.z.value, 3.0);
    INSData other;
    // One value short: the message is refused and not even the stamp is written to the record.
    EXPECT_FALSE(parser.parse(simulated(5, {1, 2, 3, 4, 5, 6, 7}), other));
    EXPECT_FALSE(other.timestamp.valid);
}

TEST(INSSourceTest, UndecodedBinaryDevicesRejectEveryMessageWithOneWarning) {
    // Must exist before the source, so that a warning given during construction would be counted
    // too.
    ScopedLogCapture log;
    SettingsManager settings = sourceSettings("oxts", "OXTS3000");
    INSSource source(settings);
    int records = 0;
    source.signal.connect([&records](INSData) { ++records; });
    source.slot(simulated(1, {48.0, 11.0, 500.0, 0, 0, 0, 0, 1}));
    source.slot(text(2, fullFix()));
    EXPECT_EQ(records, 0);
    // Two messages, each in a format another parser decodes, still give one warning. Its text
    // shows the type in lower case although the setting is OXTS3000.
    EXPECT_EQ(log.count("'oxts3000' is accepted, but its message format is not decoded"), 1u);
}

TEST(INSSourceTest, AFailedReloadKeepsTheParser) {
    SettingsManager settings = sourceSettings("sim", "simulated");
    INSSource source(settings);
    SettingsManager bad = sourceSettings("sim", "gps");
    EXPECT_THROW(source.loadSettings(bad), std::runtime_error);
    // The new settings are stored even though loading them threw, so the type reads gps while the
    // simulated parser goes on decoding below.
    EXPECT_EQ(source.settings().type, "gps");
    int records = 0;
    source.signal.connect([&records](INSData) { ++records; });
    source.slot(simulated(1, {48.0, 11.0, 500.0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(records, 1);
}

}  // namespace
}  // namespace varnello::localization::redesign
