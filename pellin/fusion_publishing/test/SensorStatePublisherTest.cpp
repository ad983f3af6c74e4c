/*
 * Feeds SensorStatePublisher a fixed fleet of four sensors and compares the messages, as a client
 * decodes them, with the expected text. slot() takes a time in nanoseconds, a frame name, the
 * sensors and their records, and the publisher turns them into one protobuf message behind a
 * big-endian size. The last constructor argument chooses between the two message forms tested
 * here. A client must be connected before the call whose message is to be checked, since without
 * one nothing is sent. The last test makes calls from two threads and looks at no message content.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <message_board/CyberSecurityContract.h>
#include <pellin/fusion_publishing/SensorStatePublisher.h>
#include <snmp/SNMPHostRawData.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>

#include "LoopbackPair.h"
#include "PublisherClient.h"

using varnello::LidarInfo;
using varnello::pellin::SensorStatePublisher;
using varnello::pellin::TCPPublisher;
using varnello::snmp::SNMPHostRawData;
using varnello::snmp::SNMPHostRawData_J9;
using varnello::snmp::SNMPHostRawData_K7;

namespace {

constexpr std::uint64_t T = 1700000000000000000ULL;  // nanoseconds since 1970
// One millisecond in nanoseconds. Messages carry milliseconds, so T + 100 * MS comes out as
// 1700000000100.
constexpr std::uint64_t MS = 1000000;

LidarInfo lidar(const std::wstring& name, const std::string& host) {
    LidarInfo info;
    info.name = name;
    info.host = host;
    return info;
}

// The error code is what the tests vary. In the messages 300 comes out as 44, which is 300 - 256,
// while -1 is sent as -1 in the state list and as unavailable in the other form.
std::shared_ptr<SNMPHostRawData> k7(int errorCode, bool masked = false) {
    auto record = std::make_shared<SNMPHostRawData_K7>();
    record->connected = true;
    record->maskingDetected = masked;
    record->temperature = 41.5;
    record->frameRate = 10;
    record->nmeaStatus = 3;
    record->errorCode = errorCode;
    return record;
}

// Sets no NMEA status and no error code, so the Tazmel form must mark both as unavailable. The
// ranges and angles appear only in the state list form.
std::shared_ptr<SNMPHostRawData> j9() {
    auto record = std::make_shared<SNMPHostRawData_J9>();
    record->connected = true;
    record->weatherCompromised = true;
    record->temperature = 30;
    record->frameRate = 20;
    record->minRange = 0.5;
    record->maxRange = 120;
    record->startAngle = -90;
    record->stopAngle = 90;
    return record;
}

/// Four sensors: K7 with error 300, K7 with error -1 by host name, J9, one without a record.
struct Fleet {
    // Infos and records belong together by index, so both lists must keep the same length and
    // order. The hosts cover an IPv4 address, a name and an IPv6 address: for the name the message
    // has a host but no IP field.
    SensorStatePublisher::Infos infos = {lidar(L"front", "10.0.0.7"), lidar(L"back", "lidar-back.local"),
                                         lidar(L"roof", "fd00::5"), lidar(L"side", "10.0.0.9")};
    // The null record stands for a sensor without data. It is still listed, as DISCONNECTED in one
    // form and Missing in the other.
    SensorStatePublisher::Records records = {k7(300, true), k7(-1), j9(), nullptr};
};

class SensorStatePublisherTest : public ::testing::Test {
protected:
    // In secured mode the messages would arrive sealed and the client could not decode them, so
    // plain mode is set before a publisher exists.
    SensorStatePublisherTest() { varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0); }
    const std::string pb = "pb:" + pythonProtoFolder();
};

}  // namespace

TEST_F(SensorStatePublisherTest, StateListFormOncePerSecond) {
    SensorStatePublisher publisher(0, TCPPublisher::PROTOBUF, TCPPublisher::SIZE_BIG_ENDIAN, false);
    // The port is 0 until the publisher listens, and the client needs the real number.
    ASSERT_TRUE(eventually([&] { return publisher.listeningPort() != 0; }));
    const Fleet fleet;
    publisher.slot(T, "world", fleet.infos, fleet.records, true, true);  // no client: nothing, no second used up
    const std::string decode = "decode:varnello.pellin.protobuf.sensor_state_list_pb2.SensorStateList:big";
    PublisherClient client(publisher.listeningPort(), {pb, decode, decode});
    ASSERT_TRUE(publisher.waitForClients(1, std::chrono::seconds(10)));
    // This comes only 100 ms after the call made without a client, yet it is sent and gets
    // sequence 1: a call that sends nothing uses up neither the second nor a number.
    publisher.slot(T + 100 * MS, "world", fleet.infos, fleet.records, true, true);
    publisher.slot(T + 600 * MS, "world", fleet.infos, fleet.records, true, true);  // within the second
    // Exactly 1000 ms after the message sent at T + 100 ms, so it is due again. It gets sequence
    // 2, which shows that the call at 600 ms took no number. Both detection flags are now off.
    publisher.slot(T + 1100 * MS, "world", fleet.infos, fleet.records, false, false);
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 3u);
    // Only the front sensor was recorded as masked and only the roof sensor as weather
    // compromised; the other connected ones get the negative status. The sensor without a record
    // gets neither, and no type.
    EXPECT_EQ(
        lines[1],
        "timestamp: 1700000000100 sequence: 1 frame_id: \"world\" "
        "sensor_state_list { snmp_k7 { temperature: 41.5 frame_rate: 10.0 nmea_status: 3 error_code: 44 } "
        "sensor_type: LIDAR_PHYSICAL_K7 sensor_name: \"front\" sensor_ip: \"10.0.0.7\" masking_status: DETECTED "
        "sensor_host: \"10.0.0.7\" weather_status: NOT_COMPROMISED } "
        "sensor_state_list { snmp_k7 { temperature: 41.5 frame_rate: 10.0 nmea_status: 3 error_code: -1 } "
        "sensor_type: LIDAR_PHYSICAL_K7 sensor_name: \"back\" masking_status: NOT_DETECTED "
        "sensor_host: \"lidar-back.local\" weather_status: NOT_COMPROMISED } "
        "sensor_state_list { snmp_j9 { temperature: 30.0 frame_rate: 20.0 min_range: 0.5 max_range: 120.0 "
        "start_angle: -90 stop_angle: 90 } sensor_type: LIDAR_PHYSICAL_J9 sensor_name: \"roof\" "
        "sensor_ip: \"fd00::5\" masking_status: NOT_DETECTED sensor_host: \"fd00::5\" weather_status: COMPROMISED } "
        "sensor_state_list { connection: DISCONNECTED sensor_name: \"side\" sensor_ip: \"10.0.0.9\" "
        "sensor_host: \"10.0.0.9\" }");
    // The second message: sequence 2; without the detections no masking or weather status.
    EXPECT_EQ(
        lines[2].rfind("timestamp: 1700000001100 sequence: 2 frame_id: \"world\" sensor_state_list { snmp_k7 "
                       "{ temperature: 41.5 frame_rate: 10.0 nmea_status: 3 error_code: 44 } sensor_type: "
                       "LIDAR_PHYSICAL_K7 sensor_name: \"front\" sensor_ip: \"10.0.0.7\" sensor_host: \"10.0.0.7\" }",
                       0),
        0u)
        << lines[2];
}

TEST_F(SensorStatePublisherTest, TazmelForm) {
    SensorStatePublisher publisher(0, TCPPublisher::PROTOBUF, TCPPublisher::SIZE_BIG_ENDIAN, true);
    ASSERT_TRUE(eventually([&] { return publisher.listeningPort() != 0; }));
    const Fleet fleet;
    PublisherClient client(publisher.listeningPort(),
                           {pb, "decode:varnello.tazmel.protobuf.YStates_pb2.YStateArray:big"});
    ASSERT_TRUE(publisher.waitForClients(1, std::chrono::seconds(10)));
    // The frame name passed here must not appear: this form puts "varnello" in its header.
    publisher.slot(T, "ignored", fleet.infos, fleet.records, true, true);
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 2u);
    // Masking and weather are missing from this form even though both flags are on. A missing
    // value is marked by its own field, as with the back sensor's error code of -1.
    EXPECT_EQ(lines[1],
              "header { timestamp: 1700000000000 frame_id: \"varnello\" sequence: 1 } "
              "sensor_states { name: \"front\" ip: \"10.0.0.7\" state: Connected snmp_values { temperature: 41.5 "
              "frame_rate: 10.0 nmea_status: 3 error_code: 44 } host: \"10.0.0.7\" } "
              "sensor_states { name: \"back\" state: Connected snmp_values { temperature: 41.5 frame_rate: 10.0 "
              "nmea_status: 3 ErrorCode_Unavailable: true } host: \"lidar-back.local\" } "
              "sensor_states { name: \"roof\" ip: \"fd00::5\" state: Connected snmp_values { temperature: 30.0 "
              "frame_rate: 20.0 NMEAStatus_Unavailable: true ErrorCode_Unavailable: true } host: \"fd00::5\" } "
              "sensor_states { name: \"side\" ip: \"10.0.0.9\" state: Missing host: \"10.0.0.9\" }");
}

TEST_F(SensorStatePublisherTest, CallsFromTwoThreads) {
    SensorStatePublisher publisher(0, TCPPublisher::PROTOBUF, TCPPublisher::SIZE_BIG_ENDIAN, false);
    ASSERT_TRUE(eventually([&] { return publisher.listeningPort() != 0; }));
    PublisherClient client(publisher.listeningPort(), {"sleep:0.5"});
    ASSERT_TRUE(publisher.waitForClients(1, std::chrono::seconds(10)));
    const Fleet fleet;
    std::atomic<bool> done{false};
    // Publishes a ready-made list and changes the frequency without pause while the main thread
    // calls slot(), so the publisher's state is used from both sides at once.
    std::thread health([&] {
        varnello::pellin::protobuf::SensorStateList list;
        list.set_frame_id("cache");
        while (!done) {
            publisher.publishSensorStateListOverTCP(list);
            publisher.setFrequency(0.0f);
        }
    });
    for (int i = 0; i < 200; ++i) {
        // The times are one second apart, so each call is due by the once-a-second rule and does
        // not return early on that account.
        publisher.slot(T + static_cast<std::uint64_t>(i) * 1000 * MS, "world", fleet.infos, fleet.records, true, false);
    }
    // The flag must be set before join(), as the other thread loops until it sees it.
    done = true;
    health.join();
    // The client only sleeps and reads nothing, so "connected" is its whole output. The test shows
    // that the calls finish together, not what they sent.
    EXPECT_EQ(client.lines(), std::vector<std::string>{"connected"});
}
