/*
 * Feeds a RecordingSlot packets one at a time, with a list of booleans standing in for the log, so
 * that each test decides which writes fail. The tests cover how the first packet settles the
 * sensor type, how failed writes are reported and what a null packet does. The test owns the
 * LidarInfo and passes it to each call, so what one packet records there is seen by the next.
 */
#include "RecordingSlot.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>
#include <varnello_client/ClientErrors.h>
#include <varnello_client/PacketHeader.h>

using varnello::LidarInfo;
using varnello::sensor_manager::RecordingSlot;

namespace {

varnello::client::Packet packetOf(std::size_t size, std::uint8_t typeByte = 0) {
    std::vector<std::uint8_t> bytes(size, 0xEE);
    // A size at or below the type offset leaves typeByte unused, so packets too short to be typed
    // come from the same helper.
    if (size > varnello::client::PacketHeader::kTypeOffset) {
        bytes[varnello::client::PacketHeader::kTypeOffset] = typeByte;
    }
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// A slot over a scripted log: each call takes the next result (true once they are used up).
struct ScriptedSlot {
    explicit ScriptedSlot(std::vector<bool> script = {})
        : results(std::move(script)), slot(
                                          Logger(), "Front",
                                          [this](const char* data, std::size_t size) {
                                              logged.emplace_back(data, data + size);
                                              const bool result = calls < results.size() ? results[calls] : true;
                                              ++calls;
                                              return result;
                                          },
                                          [this] { ++firstPackets; }) {}
    std::vector<bool> results;
    std::size_t calls = 0;
    std::vector<std::vector<char>> logged;
    int firstPackets = 0;
    // Declared last, so the members that its two callbacks reach through this are built before it
    // and destroyed after it. The captured this also means that a ScriptedSlot must not be copied
    // or moved.
    RecordingSlot slot;
};

}  // namespace

TEST(RecordingSlotTest, TheFirstPacketGivesTheTypeOnlyFromAWholeHeaderOfAKnownByte) {
    struct Case {
        const char* name;
        // 0 leaves the type for the first packet to settle; the last case presets 10 and expects
        // it back, although its 3 bytes could not be typed.
        std::int32_t presetType;
        std::size_t size;
        std::uint8_t typeByte;
        std::int32_t type;  // after the packet; -1: InvalidPacketError and nothing recorded
    };
    const std::vector<Case> cases = {
        {"K7 byte 0", 0, 20, 0, 1},           {"byte 4", 0, 64, 4, 1},
        {"J9 byte 1", 0, 20, 1, 2},           {"unknown byte 2", 0, 64, 2, -1},
        {"unknown byte 255", 0, 64, 255, -1}, {"19 bytes: no type byte", 0, 19, 0, -1},
        {"empty packet", 0, 0, 0, -1},        {"a driver's type is kept, short packets too", 10, 3, 7, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSlot scripted;
        LidarInfo info;
        info.sensorType = c.presetType;
        const auto packet = packetOf(c.size, c.typeByte);
        if (c.type < 0) {
            EXPECT_THROW(scripted.slot(info, packet), varnello::client::InvalidPacketError);
            EXPECT_FALSE(info.sensorTypeRecorded);
            // The failing cases all start from 0, so this shows that a refused packet left the
            // type as it was.
            EXPECT_EQ(info.sensorType, 0);
            EXPECT_EQ(scripted.firstPackets, 0);
            EXPECT_TRUE(scripted.logged.empty());
            continue;
        }
        scripted.slot(info, packet);
        // Five bytes are too few to be typed, so for the cases starting from 0 a second look at
        // the type would throw here.
        scripted.slot(info, packetOf(5));  // later packets are not typed again
        EXPECT_TRUE(info.sensorTypeRecorded);
        EXPECT_EQ(info.sensorType, c.type);
        EXPECT_EQ(scripted.firstPackets, 1);
        ASSERT_EQ(scripted.logged.size(), 2U);
        EXPECT_EQ(scripted.logged[0], std::vector<char>(packet->begin(), packet->end()));
    }
}

TEST(RecordingSlotTest, AFailingLogIsReportedOncePerStretchAndPacketsKeepFlowing) {
    ScopedLogCapture capture;
    // Calls 2 to 4 form one failing stretch and call 6 another, since the success of call 5 ends
    // the first. That makes the 2 reports expected below for 4 failed writes. Call 8 is past the
    // script and succeeds.
    ScriptedSlot scripted({true, false, false, false, true, false, true});
    LidarInfo info;
    for (int i = 0; i < 8; ++i) {
        EXPECT_NO_THROW(scripted.slot(info, packetOf(32)));
    }
    EXPECT_EQ(scripted.calls, 8U);  // every packet reached the log
    EXPECT_EQ(capture.count("LogFileWriter: Error logging to file (Front); packets keep flowing"), 2U);
}

TEST(RecordingSlotTest, AnEmptyPacketIsIgnored) {
    ScriptedSlot scripted;
    LidarInfo info;
    // A null pointer is dropped without an exception, whereas the zero-length packet in the cases
    // above throws InvalidPacketError.
    scripted.slot(info, nullptr);
    EXPECT_EQ(scripted.calls, 0U);
    EXPECT_FALSE(info.sensorTypeRecorded);
}
