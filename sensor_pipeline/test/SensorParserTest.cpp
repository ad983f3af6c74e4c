/*
 * Feeds hand-made packets into the parser's per-sensor slots and checks what comes out of its
 * cloud signals, what it logs and what it refuses. Settings text becomes a parser, connections are
 * made by sensor name, and a packet handed to getSlot's result is decoded and emitted before the
 * call returns, so the tests read plain counters without locks or waits. Connections must exist
 * before the packet is handed in. The log capture is one shared instance, so tests clear it where
 * an earlier record could satisfy a check.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <clock/Clock.h>
#include <clock/SimulationClock.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>
#include <varnello_client/WireFormat.h>

#include "UdpHdPackets.h"

namespace varnello {
namespace modules {
namespace {

using namespace std::chrono_literals;
namespace wire = client::wire;

// Loads the body from memory, with the store's cursor left at the root "Settings". Callers keep
// the result in a variable declared before the parser, so it outlives the parser that was built
// from it.
std::unique_ptr<SettingsManager> settingsOf(const std::string& body) {
    auto settings = std::make_unique<SettingsManager>();
    std::istringstream xml("<Settings>" + body + "</Settings>");
    EXPECT_TRUE(settings->loadStream(xml, "xml"));
    return settings;
}

// Encodes a cloud of one row whose points are all alike, so a check on point 0 speaks for the
// whole cloud. The default of 400 columns just meets the parser's minimum cloud size; 399 falls
// below it.
client::Packet frame(wire::Kind kind, std::uint64_t timestamp, std::uint32_t columns = 400) {
    wire::Cloud cloud;
    cloud.sequence = 3;
    cloud.timestamp = timestamp;
    cloud.rows = 1;
    cloud.columns = columns;
    cloud.points.assign(columns, wire::CloudPoint{5.0F, 0.1F, 0.0F, 9.0F});
    return std::make_shared<const std::vector<std::uint8_t>>(wire::encodeCloudFrame(kind, cloud));
}

TEST(SensorParserTest, NamesComeInAscendingOrderPerKind) {
    const auto settings = settingsOf("<Sensors><Lidar><name>b</name></Lidar><Lidar><name>a</name></Lidar></Sensors>");
    // The entries are given as b, then a, so the expected order cannot come from the order in the
    // settings.
    const SensorParser parser(std::make_shared<Clock>(), *settings, 0ns);
    using Type = SensorParser::SensorType;
    EXPECT_EQ(parser.getSensorNames(Type::Lidar), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parser.getSensorNames(static_cast<Type>(0x701)), (std::vector<std::string>{"a", "b"}));
    // Asking for no kind, or for a kind without entries, gives an empty list and does not throw.
    EXPECT_TRUE(parser.getSensorNames(static_cast<Type>(0)).empty());
    EXPECT_TRUE(parser.getSensorNames(Type::INS).empty());
    // Building the parser walks into the Sensors section of a store that others may read next, so
    // the cursor has to be back at the root afterwards.
    EXPECT_EQ(settings->path(), "Settings");
}

// An unknown name has to fail in two ways with the same text: as a log record and as an exception.
// The configured "front" is a LiDAR, so asking for an INS of that name shows that names are looked
// up per kind.
TEST(SensorParserTest, UnknownNamesAreLoggedAndThrown) {
    LogCapture& log = LogCapture::instance();
    const auto settings = settingsOf("<Sensors><Lidar><name>front</name></Lidar></Sensors>");
    SensorParser parser(std::make_shared<Clock>(), *settings, 0ns);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"K7", [&] { parser.connectK7("rear", [](SensorParser::K7Cloud) {}); },
         "Cannot connect K7 'rear' to parser, no K7 with this name was initialized"},
        {"J9", [&] { parser.connectJ9("rear", [](SensorParser::J9Cloud) {}); },
         "Cannot connect J9 'rear' to parser, no J9 with this name was initialized"},
        {"Lidar", [&] { parser.connectLidar("rear", [](SensorParser::LidarCloud) {}); },
         "Cannot connect Lidar 'rear' to parser, no Lidar with this name was initialized"},
        {"INS of a LiDAR's name", [&] { parser.connectINS("front", [](SensorParser::INSData) {}); },
         "Cannot connect INS 'front' to parser, no INS with this name was initialized"},
        {"CAN", [&] { parser.connectCAN("can0", [](SensorParser::CANData) {}); },
         "Cannot connect CAN 'can0' to parser, no CAN with this name was initialized"},
        {"slot", [&] { parser.getSlot("rear"); }, "Sensor parser has no slot with name 'rear'"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.text) << c.name;
        }
        // Each case has its own text, so the record of an earlier case cannot satisfy a later one.
        EXPECT_TRUE(log.contains("error", "SensorParser", c.text)) << c.name;
    }
}

// The constructor can throw while the cursor stands deep inside an entry, so restoring it must not
// depend on a normal return. The third case puts a good entry before the bad one, so the failure
// comes after part of the work is done.
TEST(SensorParserTest, RefusedSettingsLeaveTheCursorWhereItWas) {
    struct Case {
        const char* name;
        std::string body;
        std::string text;  // empty: the settings store's own error
    };
    // The first case shows that the old 'Count' is refused even when the entries beside it are
    // correct, so an old file that was only half converted does not load.
    const std::vector<Case> cases = {
        {"Count beside proper entries", "<Sensors><Count>1</Count><Lidar><name>a</name></Lidar></Sensors>",
         "Specifying 'Count' and naming sensors 'Sensor0', 'Sensor1', etc. is no longer supported. Remove 'Count' "
         "and rename all sensors to 'Lidar'"},
        {"Sensor0", "<Sensors><Sensor0><name>a</name></Sensor0></Sensors>",
         "Specifying 'Count' and naming sensors 'Sensor0', 'Sensor1', etc. is no longer supported. Remove 'Count' "
         "and rename all sensors to 'Lidar'"},
        {"an entry without a name", "<Sensors><Lidar><name>a</name></Lidar><Lidar><port>1</port></Lidar></Sensors>",
         ""},
        {"a return selection that is no number",
         "<Sensors><Lidar><name>a</name><returnSelection>x</returnSelection></Lidar></Sensors>", ""},
    };
    for (const Case& c : cases) {
        const auto settings = settingsOf(c.body);
        try {
            SensorParser parser(std::make_shared<Clock>(), *settings, 0ns);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const std::runtime_error& error) {
            // Where no text is given, the exception's type is checked and its wording is left to
            // the settings store.
            if (!c.text.empty()) {
                EXPECT_EQ(error.what(), c.text) << c.name;
            }
        }
        EXPECT_EQ(settings->path(), "Settings") << c.name;
    }
}

// Without a driver, the entry decodes our own frame format. A K7 frame goes out on the K7 and the
// LiDAR signal, a J9 frame on the J9 and the LiDAR signal.
TEST(SensorParserTest, AnEntryWithoutDriverFeedsItsThreeSignals) {
    LogCapture& log = LogCapture::instance();
    const auto settings =
        settingsOf("<Time/><Sensors><synchronizeTimestamps>false</synchronizeTimestamps>"
                   "<Lidar><name>lost</name><driver>NO_SUCH_DRIVER</driver></Lidar>"
                   "<Lidar><name>front</name><DistanceFilter><max>4</max></DistanceFilter></Lidar></Sensors>");
    // An unknown driver name is a warning, not an error: construction goes on, and the entries
    // after it still work.
    SensorParser parser(std::make_shared<Clock>(), *settings, 0ns);
    EXPECT_TRUE(log.contains("warn", "SensorParser", "Unable to access plugin for NO_SUCH_DRIVER"));
    EXPECT_TRUE(log.contains("<Time> settings section is no longer used"));
    EXPECT_EQ(parser.getSensorNames(SensorParser::SensorType::Lidar), (std::vector<std::string>{"front", "lost"}));

    std::vector<SensorParser::K7Cloud> k7;
    int j9 = 0;
    int xyzi = 0;
    // The connections are declared after the counters they write to, so they are released first
    // and no callback can outlive its target.
    const ytl::ScopedConnection a = parser.connectK7("front", [&](SensorParser::K7Cloud c) { k7.push_back(c); });
    const ytl::ScopedConnection b = parser.connectJ9("front", [&](SensorParser::J9Cloud) { ++j9; });
    const ytl::ScopedConnection c = parser.connectLidar("front", [&](SensorParser::LidarCloud) { ++xyzi; });
    const SensorParser::Slot slot = parser.getSlot("front");
    slot(frame(wire::Kind::K7Cloud, 123));
    slot(frame(wire::Kind::J9Cloud, 124));
    slot(frame(wire::Kind::K7Cloud, 125, 399));  // below the cloud size limit of 400 points
    // Three frames go in and the last is one point too small. That leaves one K7 cloud, one J9
    // cloud and two LiDAR clouds, one from each accepted frame.
    ASSERT_EQ(k7.size(), 1U);
    EXPECT_EQ(j9, 1);
    EXPECT_EQ(xyzi, 2);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(k7.front()).value, 123U);  // not synchronised
    EXPECT_TRUE(k7.front().getSlice<SensorCart>()[0].isInvalid());          // beyond the entry's 4 m

    // The entry whose driver was not found kept its pipeline and signals, unwired.
    int lost = 0;
    const ytl::ScopedConnection d = parser.connectK7("lost", [&](SensorParser::K7Cloud) { ++lost; });
    // The slot still exists and takes the packet without throwing; nothing is emitted because no
    // signal was connected to its pipeline.
    parser.getSlot("lost")(frame(wire::Kind::K7Cloud, 1));
    EXPECT_EQ(lost, 0);
}

TEST(SensorParserTest, NoSensorsSectionGivesAParserWithoutSensors) {
    const auto settings = settingsOf("<Other/>");
    const SensorParser parser(std::make_shared<Clock>(), *settings, 0ns);
    EXPECT_TRUE(parser.getSensorNames(static_cast<SensorParser::SensorType>(0x701)).empty());
    // The settings held just <Other/>, so the section was added while the parser looked for it.
    // Code that tests for "Sensors" afterwards will find it.
    EXPECT_TRUE(settings->exists("Sensors"));
}

// A paused simulation clock stands still, so the re-stamped times follow from the stamps alone:
// D is the clock's time since its reference time, O the offset given to the parser.
TEST(SensorParserTest, SynchronisationMovesStampsOntoTheClock) {
    LogCapture& log = LogCapture::instance();
    // The clock is started paused and then moved by hand, so it shows a fixed time other than its
    // start. D is read from the clock and not assumed to be 5 s.
    auto clock = std::make_shared<SimulationClock>();
    clock->start(true);
    clock->advance(5s);
    const std::int64_t D = clock->durationSinceReferenceTime().count();
    const std::int64_t O = 1'600'000'000'000'000'000;
    const auto settings = settingsOf("<Sensors><Lidar><name>s</name></Lidar></Sensors>");
    SensorParser parser(clock, *settings, std::chrono::nanoseconds(O));
    // The parser sets this epoch O before the reference time. Time counted from it is therefore
    // now - (reference - O) = D + O, which is the value the first cloud is expected to carry.
    EXPECT_EQ(clock->getEpoch(Clock::INITIAL_EPOCH), clock->getReferenceTime() - std::chrono::nanoseconds(O));

    std::vector<std::int64_t> stamps;
    std::vector<std::int64_t> xyziStamps;
    const ytl::ScopedConnection k7 = parser.connectK7("s", [&](SensorParser::K7Cloud c) {
        stamps.push_back(static_cast<std::int64_t>(static_cast<const ytl::TimeStamp&>(c).value));
    });
    const ytl::ScopedConnection xyzi = parser.connectLidar("s", [&](SensorParser::LidarCloud c) {
        xyziStamps.push_back(static_cast<std::int64_t>(static_cast<const ytl::TimeStamp&>(c).value));
    });
    const SensorParser::Slot slot = parser.getSlot("s");
    const std::int64_t t0 = 1'000'000'000;
    slot(frame(wire::Kind::K7Cloud, static_cast<std::uint64_t>(t0)));
    ASSERT_EQ(stamps.size(), 1U);
    // The first frame fixes the offset between the sensor's clock and ours: whatever t0 is, it is
    // mapped to the present moment.
    EXPECT_EQ(stamps[0], D + O);  // the first cloud: exactly the clock's time

    // The sensor's clock runs 1 s ahead while the clock stands still: one tenth is absorbed.
    slot(frame(wire::Kind::K7Cloud, static_cast<std::uint64_t>(t0 + 1'000'000'000)));
    ASSERT_EQ(stamps.size(), 2U);
    // With the first offset the stamp would be D + O + 1 s, 1 s ahead of the clock. A tenth of
    // that error, 0.1 s, is taken off, which leaves 0.9 s. Small drifts are thus corrected
    // gradually and the stamps do not jump.
    EXPECT_EQ(stamps[1], D + O + 900'000'000);

    // A jump of 10 s or more resets the offset: the cloud lands on the clock's time again.
    log.clear();
    // The sensor's stamp is now 19 s after the previous one, and with the offset reached so far it
    // would land 19.9 s ahead of the clock. Both are well over the limit, so smoothing is given up
    // and the offset is taken anew.
    slot(frame(wire::Kind::K7Cloud, static_cast<std::uint64_t>(t0 + 20'000'000'000)));
    ASSERT_EQ(stamps.size(), 3U);
    EXPECT_EQ(stamps[2], D + O);
    // The log was cleared just before this frame, so the record can come from this jump alone.
    EXPECT_TRUE(log.contains("Detected a jump in the timestamps coming from 's'"));
    // Smoothing separately for each output would show in the second frame: another tenth off the
    // remaining 0.9 s would give 0.81 s.
    EXPECT_EQ(xyziStamps, stamps);  // a frame's two clouds carry one stamp, smoothed once
}

// The UDP HD plug-in, loaded for real from the build's library folder, makes the entry's packet
// parser; the entry's pipeline takes its converter and the K7 signal alone is wired.
TEST(SensorParserTest, DriverEntriesEmitK7CloudsThroughThePlugIn) {
    LogCapture& log = LogCapture::instance();
    // The records expected at the end are at debug level, so the level is lowered before the
    // parser and its plug-in are set up.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    log.clear();
    // The second entry gives both addresses, to show which one is used, and a port that is no
    // number. Unlike the bad return selection above, that port does not make the constructor
    // throw.
    const auto settings =
        settingsOf("<Sensors><synchronizeTimestamps>false</synchronizeTimestamps>"
                   "<Lidar><name>hd-ip</name><driver>UDP_HD</driver><ip>192.0.2.21</ip></Lidar>"
                   "<Lidar><name>hd-host</name><driver>UDP_HD</driver><ip>192.0.2.22</ip><host>192.0.2.23</host>"
                   "<port>many</port></Lidar></Sensors>");
    SensorParser parser(std::make_shared<Clock>(), *settings, 0ns);
    for (const std::string name : {"hd-ip", "hd-host"}) {
        std::vector<SensorParser::K7Cloud> k7;
        int silent = 0;
        const ytl::ScopedConnection a = parser.connectK7(name, [&](SensorParser::K7Cloud c) { k7.push_back(c); });
        const ytl::ScopedConnection b = parser.connectJ9(name, [&](SensorParser::J9Cloud) { ++silent; });
        const ytl::ScopedConnection c = parser.connectLidar(name, [&](SensorParser::LidarCloud) { ++silent; });
        const SensorParser::Slot slot = parser.getSlot(name);
        udp_hd_test::MsopFields fields;
        // Between the two packets the azimuths fall back from 100 to 0, as at the start of a new
        // turn. Together the packets give one cloud.
        fields.blockAzimuth = udp_hd_test::rising(100, 20);
        slot(udp_hd_test::shared(udp_hd_test::msop(fields)));
        fields.blockAzimuth = udp_hd_test::rising(0, 20);
        slot(udp_hd_test::shared(udp_hd_test::msop(fields)));
        slot(frame(wire::Kind::K7Cloud, 5));  // a frame of our format: decoded, but not wired
        // This stops the test on a wrong count, because the checks below read k7[0]. It also
        // covers the K7 frame above, which would otherwise have added a second cloud.
        ASSERT_EQ(k7.size(), 1U) << name;
        EXPECT_EQ(silent, 0) << name;
        EXPECT_EQ(static_cast<const ytl::SensorID&>(k7[0]), name);
        // The converter's angles are in radians: the first point's 15 degrees come out as about
        // 0.262.
        EXPECT_NEAR(k7[0].getSlice<SensorPolarK7>()[0].verticalAngle, 15.0 * M_PI / 180.0, 1e-6) << name;
    }
    // "host" wins over "ip"; the parsers are named after the host they were given.
    EXPECT_TRUE(log.contains("debug", "UDP HD Driver MSOP [192.0.2.21]", "Lidar type Dovrin HD activated"));
    EXPECT_TRUE(log.contains("debug", "UDP HD Driver MSOP [192.0.2.23]", "Lidar type Dovrin HD activated"));
}

}  // namespace
}  // namespace modules
}  // namespace varnello
