/*
 * Checks when the cache stores a record, when it signals, and how the summary texts look. The
 * fixture connects a slot that collects each signalled record, so tests can count signals right
 * after a call. Records are compared by pointer, which shows whether the very object passed in was
 * kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <snmp/SNMPCache.h>

using namespace varnello::snmp;

namespace {

// The defaults match the first record of the parameterised test, so each case changes only the
// values it names.
std::shared_ptr<SNMPHostRawData_K7> k7(double temperature, double frameRate = 10.0, int errorCode = 0) {
    auto record = std::make_shared<SNMPHostRawData_K7>();
    record->connected = true;
    record->temperature = temperature;
    record->frameRate = frameRate;
    record->errorCode = errorCode;
    return record;
}

class SNMPCacheTest : public ::testing::Test {
protected:
    SNMPCacheTest() {
        cache.connectSensorHealthUpdate(
            [this](std::shared_ptr<SNMPHostRawData> record) { signalled.push_back(record); });
    }
    SNMPCache cache;
    std::vector<std::shared_ptr<SNMPHostRawData>> signalled;
};

// `second` replaces a K7 record of 40.0 degrees, frame rate 10 and error code 0; `signals` tells
// whether that must raise a second signal.
struct SignalCase {
    const char* name;
    std::shared_ptr<SNMPHostRawData> second;
    bool signals;
};

class SNMPCacheSecondRecord : public SNMPCacheTest, public ::testing::WithParamInterface<SignalCase> {};

}  // namespace

TEST_P(SNMPCacheSecondRecord, SignalsOnlyChangesWorthPublishing) {
    cache.set("10.0.0.1", k7(40.0));
    ASSERT_EQ(signalled.size(), 1u) << "the first K7 record signals";
    cache.set("10.0.0.1", GetParam().second);
    EXPECT_EQ(signalled.size(), GetParam().signals ? 2u : 1u);
    EXPECT_EQ(cache.get("10.0.0.1"), GetParam().second) << "stored either way";
}

// NaN differs from 40.0 and so signals, while a J9 record does not, even when it replaces a K7
// record. The names become part of the test names, where only letters, digits and underscores are
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SNMPCacheSecondRecord,
    ::testing::Values(SignalCase{"identical", k7(40.0), false}, SignalCase{"temperature_changed", k7(41.0), true},
                      SignalCase{"frame_rate_changed", k7(40.0, 20.0), true},
                      SignalCase{"error_code_changed", k7(40.0, 10.0, 3), true},
                      SignalCase{"temperature_nan", k7(std::nan("")), true},
                      SignalCase{"j9_never_signals", std::make_shared<SNMPHostRawData_J9>(), false}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// Even the first record of a key stays silent when it is not a K7 record.
TEST_F(SNMPCacheTest, AJ9RecordIsStoredWithoutSignal) {
    auto record = std::make_shared<SNMPHostRawData_J9>();
    record->connected = true;
    cache.set("j9", record);
    EXPECT_EQ(cache.get("j9"), record);
    EXPECT_TRUE(signalled.empty());
}

// The connection status changes the stored object in place, so the lookup still returns `first`,
// now with `connected` false. The 50.0 record sent meanwhile is dropped, not kept for later.
TEST_F(SNMPCacheTest, ADisconnectedSensorDropsPolledValuesUntilReconnected) {
    const auto first = k7(40.0);
    cache.set("s", first);
    cache.setConnectionStatus("s", false);
    cache.set("s", k7(50.0));
    EXPECT_EQ(cache.get("s"), first);
    EXPECT_FALSE(cache.get("s")->connected);
    cache.setConnectionStatus("s", true);
    const auto later = k7(50.0);
    cache.set("s", later);
    EXPECT_EQ(cache.get("s"), later);
}

TEST_F(SNMPCacheTest, AStatusOnAnUnknownKeyMakesABaseRecordAndTheNextSetIsStored) {
    // The record made here starts with connected false; that alone must not block the poll.
    cache.setMaskingStatus("m", true);
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_EQ(signalled.front()->sensorType, 0);
    EXPECT_EQ(signalled.front()->sensorIp, "m");
    const auto polled = k7(30.0);
    // This is the second signal: the previous record is of the base kind, so the K7 record counts
    // as the first of its kind.
    cache.set("m", polled);
    EXPECT_EQ(cache.get("m"), polled);
    EXPECT_TRUE(cache.get("m")->maskingDetected) << "status of other sources carried over";
    // The first call creates the record and the second changes nothing, yet both signal, which
    // brings the count from 2 to 4.
    cache.setWeatherStatus("w", false);
    cache.setWeatherStatus("w", false);
    EXPECT_EQ(signalled.size(), 4u) << "a status signals even when unchanged";
}

// Lookups on an empty cache give null or an empty list and add no entry, as `empty` confirms
// afterwards.
TEST_F(SNMPCacheTest, EmptyLookups) {
    EXPECT_EQ(cache.get("none"), nullptr);
    EXPECT_TRUE(cache.getAll().empty());
    EXPECT_TRUE(cache.empty());
    cache.set("b", k7(1.0));
    cache.set("a", k7(1.0));
    ASSERT_EQ(cache.getAll().size(), 2u);
    cache.erase("a");
    EXPECT_EQ(cache.getAll().size(), 1u);
}

// Pins the texts character by character, including the shortened numbers (80.0 prints as 80) and
// the blank line before the closing rule of the J9 text.
TEST(SNMPHostRawData, DebugInfoTexts) {
    SNMPHostRawData_K7 k;
    k.sensorName = "north";
    k.sensorIp = "10.0.0.7";
    k.temperature = 41.5;
    k.frameRate = 10;
    k.nmeaStatus = 1;
    k.horizontalFieldOfView = 270;
    k.hfovStartAngle = -135;
    k.hfovStopAngle = 135;
    k.errorCode = 0;
    EXPECT_EQ(k.debugInfo(), "\n============\nGot SNMP response from K Series sensor north:10.0.0.7\ntemperature:41.5\n"
                             "frame rate:10\nNMEA status:1\nHFOV:270(-135/135)\nerror code:0\n============\n");
    SNMPHostRawData_J9 j;
    j.sensorName = "gate";
    j.sensorIp = "10.0.0.8";
    j.minRange = 0.5;
    j.maxRange = 80;
    j.startAngle = -45;
    j.stopAngle = 45;
    EXPECT_EQ(j.debugInfo(), "\n============\nGot SNMP response from J9 sensor gate:10.0.0.8\ntemperature:0\n"
                             "frame rate:0\nrange:0.5/80\nangle:-45/45\n\n============\n");
    EXPECT_EQ(SNMPHostRawData().debugInfo(), "");
}
