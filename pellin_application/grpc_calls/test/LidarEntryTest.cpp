// The LiDAR entries of GetSensorState from SNMP records: K7 and J9 values, a disconnected or
// unknown sensor, masking and weather with their detection on and off.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <google/protobuf/text_format.h>

#include <snmp/SNMPHostRawData.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>

#include "state/SensorEntries.h"

namespace {

using varnello::pellin::grpc_server::state::fillLidarEntry;
namespace pb = varnello::pellin::protobuf;
namespace snmp = varnello::snmp;

// Returned as the base type, so fillLidarEntry has to tell a K7 from a J9 by itself.
std::shared_ptr<snmp::SNMPHostRawData> k7(bool connected) {
    auto record = std::make_shared<snmp::SNMPHostRawData_K7>();
    record->sensorName = "front";
    record->sensorIp = "10.0.0.7";
    record->sensorModel = "K7";
    record->temperature = 41.5;
    record->frameRate = 10;
    record->nmeaStatus = 2;
    record->errorCode = 0;
    // The other values stay filled in even when this is false, so the disconnected case shows that
    // they are left out on purpose rather than for being empty.
    record->connected = connected;
    // Set in every K7 record: with detections off no masking_status is expected, so the switch
    // decides whether the flag is shown.
    record->maskingDetected = true;
    return record;
}

// Mirrors the K7 record: weather is flagged and masking is not, so swapping the two flags would
// fail one of the cases.
std::shared_ptr<snmp::SNMPHostRawData> j9() {
    auto record = std::make_shared<snmp::SNMPHostRawData_J9>();
    record->sensorName = "side";
    record->sensorIp = "10.0.0.9";
    record->sensorModel = "J9";
    record->temperature = 30;
    record->minRange = 0.5;
    record->maxRange = 200;
    record->startAngle = -90;
    record->stopAngle = 90;
    record->connected = true;
    record->weatherCompromised = true;
    return record;
}

TEST(LidarEntryTest, FillsEachKindOfRecord) {
    struct Case {
        const char* name;
        std::shared_ptr<snmp::SNMPHostRawData> record;
        bool masking;
        bool weather;
        const char* expected;
    };
    // A null record is the unknown address. With both switches on it still gets NOT_DETECTED and
    // NOT_COMPROMISED, although there is no record to read flags from.
    const Case cases[] = {
        {"K7, detections off", k7(true), false, false,
         "snmp_k7 { temperature: 41.5 frame_rate: 10 nmea_status: 2 } sensor_type: "
         "LIDAR_PHYSICAL_K7 sensor_name: \"front\" sensor_ip: \"10.0.0.7\" sensor_model: \"K7\""},
        {"K7 masked, detections on", k7(true), true, true,
         "snmp_k7 { temperature: 41.5 frame_rate: 10 nmea_status: 2 } sensor_type: "
         "LIDAR_PHYSICAL_K7 sensor_name: \"front\" sensor_ip: \"10.0.0.7\" sensor_model: \"K7\" masking_status: "
         "DETECTED weather_status: NOT_COMPROMISED"},
        {"J9 compromised", j9(), true, true,
         "snmp_j9 { temperature: 30 min_range: 0.5 max_range: 200 start_angle: -90 stop_angle: 90 } "
         "sensor_type: LIDAR_PHYSICAL_J9 sensor_name: \"side\" sensor_ip: \"10.0.0.9\" sensor_model: "
         "\"J9\" masking_status: NOT_DETECTED weather_status: COMPROMISED"},
        {"disconnected: no name, model or values", k7(false), false, false, "connection: DISCONNECTED"},
        {"unknown address", nullptr, true, true,
         "connection: DISCONNECTED masking_status: NOT_DETECTED weather_status: NOT_COMPROMISED"},
    };
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    for (const Case& c : cases) {
        // A new message for each case, so no field set by an earlier one can show up in the text.
        pb::SensorState state;
        fillLidarEntry(c.record, c.masking, c.weather, state);
        std::string text;
        printer.PrintToString(state, &text);
        // Single-line mode ends each field with a blank, the last one included, so the expected
        // text needs one added. The case name identifies the failing row.
        EXPECT_EQ(text, std::string(c.expected) + " ") << c.name;
    }
}

}  // namespace
