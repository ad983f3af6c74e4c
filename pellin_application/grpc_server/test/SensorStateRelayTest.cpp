/*
 * Checks how an SNMP record of either sensor type is turned into a protobuf sensor state. Each
 * test fills a record, calls fillSnmpSensorState with two flags and reads the message. The first
 * flag goes with whether the sensor answers, the second with whether the weather alert is on; they
 * affect the statuses and whether the part specific to the sensor type is present.
 */
#include <gtest/gtest.h>

#include <pellin_application/grpc_server/SensorStateRelay.h>
#include <snmp/SNMPHostRawData.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>

namespace {

using namespace varnello::pellin::grpc_server;
namespace pb = varnello::pellin::protobuf;
using varnello::snmp::SNMPHostRawData_J9;
using varnello::snmp::SNMPHostRawData_K7;

TEST(SensorStateRelayTest, AnAnsweringK7CarriesItsValues) {
    SNMPHostRawData_K7 record;
    record.sensorName = "north";
    record.sensorIp = "10.0.0.7";
    record.sensorModel = "K7";
    record.connected = true;
    record.maskingDetected = true;
    record.temperature = 41.5;
    record.frameRate = 10;
    record.nmeaStatus = 2;
    record.errorCode = 3;
    pb::SensorState state;
    fillSnmpSensorState(record, true, false, state);
    EXPECT_EQ(state.sensor_name(), "north");
    EXPECT_EQ(state.sensor_ip(), "10.0.0.7");
    EXPECT_EQ(state.connection(), pb::SensorState::CONNECTED);
    EXPECT_EQ(state.masking_status(), pb::SensorState::DETECTED);
    EXPECT_EQ(state.weather_status(), pb::SensorState::UNDETERMINED) << "weather alert off";
    EXPECT_EQ(state.sensor_type(), pb::SensorState::LIDAR_PHYSICAL_K7);
    ASSERT_TRUE(state.has_snmp_k7());
    // 41.5 has an exact binary form, so it can be compared without a tolerance.
    EXPECT_EQ(state.snmp_k7().temperature(), 41.5);
    EXPECT_EQ(state.snmp_k7().error_code(), 3);
}

TEST(SensorStateRelayTest, ASilentSensorCarriesNoValues) {
    SNMPHostRawData_J9 record;
    record.sensorIp = "10.0.0.9";
    record.weatherCompromised = true;
    // Gives the record a range value, so that the absent J9 part below comes from the silence and
    // not from an empty record.
    record.minRange = 1;
    pb::SensorState state;
    fillSnmpSensorState(record, false, true, state);
    EXPECT_EQ(state.connection(), pb::SensorState::DISCONNECTED);
    EXPECT_EQ(state.masking_status(), pb::SensorState::UNKNOWN);
    // The weather status still follows the record although the sensor is silent, while the masking
    // status becomes UNKNOWN.
    EXPECT_EQ(state.weather_status(), pb::SensorState::COMPROMISED);
    EXPECT_FALSE(state.has_snmp_j9());
    EXPECT_EQ(state.sensor_type(), pb::SensorState::UNSPECIFIED);
}

TEST(SensorStateRelayTest, AnAnsweringJ9CarriesItsRanges) {
    SNMPHostRawData_J9 record;
    record.connected = true;
    record.minRange = 0.5;
    record.maxRange = 120;
    record.startAngle = -90;
    record.stopAngle = 90;
    pb::SensorState state;
    fillSnmpSensorState(record, true, true, state);
    // Neither masking nor weather is set in the record; with the sensor answering and the alert
    // on, both come out as a definite no and not as UNKNOWN or UNDETERMINED.
    EXPECT_EQ(state.masking_status(), pb::SensorState::NOT_DETECTED);
    EXPECT_EQ(state.weather_status(), pb::SensorState::NOT_COMPROMISED);
    EXPECT_EQ(state.sensor_type(), pb::SensorState::LIDAR_PHYSICAL_J9);
    EXPECT_EQ(state.snmp_j9().max_range(), 120);
    EXPECT_EQ(state.snmp_j9().start_angle(), -90);
}

}  // namespace
