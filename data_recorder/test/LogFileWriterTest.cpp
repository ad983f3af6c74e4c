/*
 * Records packets through a LogFileWriter into a temporary folder, then checks the resulting
 * recording and index files byte by byte or by reading them back. Writing goes on behind the log
 * calls: packets are queued first, so a test that reads a file lets its writer go out of scope
 * beforehand, and one that expects a delayed stop waits on an EventCounter. Packet times are
 * nanoseconds on input and whole microseconds on disk. The later cases cover pre-trigger
 * buffering, stopping, file rollover, queue overflow and failing files.
 */
#include <data_recorder/IndexFileReader.h>
#include <data_recorder/IndexFileWriter.h>
#include <data_recorder/LogFileReader.h>
#include <data_recorder/LogFileWriter.h>

#include <gtest/gtest.h>
#include <varnello_client/DeviceInfo.h>
#include <logging_manager/testing/LogCapture.h>

#include <chrono>
#include <future>
#include <vector>

#include "RecordingFixture.h"

using namespace varnello::data_recorder;
using namespace recording_test;

namespace {

// Reads only what has reached the disk, so a test holding its own writer must destroy it first;
// otherwise queued or buffered records could be absent.
std::vector<Packet> readFile(const std::wstring& path) {
    LogFileReader reader(path, 1);
    reader.init(false);
    return readAll(reader);
}

// A failed read is reported by a non-fatal EXPECT, so the caller still gets the map in whatever
// state the reader left it.
TimestampOffsetMap readIndexOf(const std::wstring& yrec, std::uint16_t fileIndex) {
    TimestampOffsetMap map;
    IndexFileReader reader;
    EXPECT_TRUE(reader.readIndices(IndexFileWriter::yrecPathToIndexPath(yrec), map, fileIndex));
    return map;
}

}  // namespace

TEST(LogFileWriterTest, UncompressedFileAndIndexHaveExactBytes) {
    TempFolder folder;
    // 2 us and 999 ns is stored as 2 us
    const auto files = record(folder, L"s", UNCOMPRESSED, {{2'999, "ab"}});
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0], folder.wide("s.y00"));
    const std::vector<std::uint8_t> expected{0x89, 0x02, 0x07, 0x0A, 0x01, 0x73, 0x10, 0x02, 0x18, 0x00,
                                             0x08, 0x08, 0x02, 0x10, 0x02, 0x1A, 0x02, 0x61, 0x62};
    EXPECT_EQ(readBytes(folder.path() / "s.y00"), expected);
    const std::vector<std::uint8_t> index{0x8A, 0x02, 0x04, 0x08, 0x00, 0x10, 0x07,
                                          0x0A, 0x05, 0x08, 0xD0, 0x0F, 0x10, 0x0A};
    EXPECT_EQ(readBytes(folder.path() / "s.i00"), index);
    // The 999 ns lost in storage do not come back: 2'999 was logged and 2'000 is read.
    EXPECT_EQ(readFile(files[0]), (std::vector<Packet>{{2'000, "ab"}}));
    // Offset 10 is the length of the header, the first row of the expected bytes above. In an
    // uncompressed file, offsets therefore count from the start of the file.
    EXPECT_EQ(readIndexOf(files[0], 0), (TimestampOffsetMap{{2'000, {0, 10}}}));
}

TEST(LogFileWriterTest, GzipRecordsAreMembersCountedInDecompressedBytes) {
    TempFolder folder;
    const auto files = record(folder, L"s", GZIP, {{2'000, "ab"}, {3'000, "cd"}});
    const std::vector<std::uint8_t> bytes = readBytes(folder.path() / "s.y00");
    const std::vector<std::uint8_t> header{0x89, 0x02, 0x07, 0x0A, 0x01, 0x73, 0x10, 0x02, 0x18, 0x01};
    // Guards the comparisons below, which read the ten header bytes and the two after them without
    // further bounds checks.
    ASSERT_GT(bytes.size(), header.size() + 2);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    // The two gzip magic bytes directly follow the header, so the header itself stays uncompressed
    // and compression begins with the first record. Index offsets follow the same split: the first
    // record is at 0 here, not at 10 as in an uncompressed file.
    EXPECT_EQ(bytes[10], 0x1F);
    EXPECT_EQ(bytes[11], 0x8B);
    // each record is 9 bytes before compression: the second begins at 9
    EXPECT_EQ(readIndexOf(files[0], 0), (TimestampOffsetMap{{2'000, {0, 0}}, {3'000, {0, 9}}}));
    EXPECT_EQ(readFile(files[0]), (std::vector<Packet>{{2'000, "ab"}, {3'000, "cd"}}));
}

TEST(LogFileWriterTest, HeaderCarriesDeviceInformationAndSensorType) {
    TempFolder folder;
    auto device = std::make_shared<varnello::client::DeviceInfo>();
    device->setDeviceProperty("model", "KY-7");
    device->setDeviceProperty("macAddress", "aa:bb");
    // Needs 33 bits, while the header keeps only the low 32: 0x1'0000'0005 is read back as 5.
    device->setEncoderTicks(0x1'0000'0005ULL);
    device->setCalibration({1.5F, -2.0F});
    device->setEncoderParams({0.25, 3.0});
    device->publishedProperties() = {{"url", "http://x/y"}, {"q", "say \"hi\""}};
    {
        LogFileWriter writer(folder.path().wstring(), L"lidar", device, UNCOMPRESSED, -1, SENSOR_TYPE_2, true);
        writer.log(asPair({T0, "x"}));
    }
    LogFileReader reader(folder.wide("lidar.y00"), 1);
    std::map<std::string, std::string> properties;
    // Connected before init so that the slot is already in place when the properties are read from
    // the header.
    reader.connectPropertiesRead([&](std::string, std::map<std::string, std::string> map) { properties = map; });
    reader.init(false);
    const auto header = reader.getHeader();
    EXPECT_EQ(header.timestamp(), T0 / 1000);
    EXPECT_EQ(reader.getSensorType(), SENSOR_TYPE_2);
    EXPECT_EQ(reader.getSensorHardwareID(), L"aa:bb");
    const auto& info = header.lidarinfo();
    EXPECT_EQ(info.model(), "KY-7");
    EXPECT_FALSE(info.has_serial_number());
    EXPECT_EQ(info.encoder_ticks(), 5U);
    EXPECT_EQ(info.calibration().lasers().number(), 2U);
    // Laser ids are positions in the calibration list counted from 0, so id 1 belongs to the
    // second value, -2.0.
    EXPECT_EQ(info.calibration().lasers().laser(1).id(), 1U);
    EXPECT_FLOAT_EQ(info.calibration().lasers().laser(1).value(), -2.0F);
    EXPECT_FLOAT_EQ(info.calibration().encoder().amplitude(), 0.25F);
    // no escaped "/", keys in byte order
    EXPECT_EQ(info.properties(), R"({"q":"say \"hi\"","url":"http://x/y"})");
    EXPECT_EQ(properties, device->properties_to_publish());
}

TEST(LogFileWriterTest, PreTriggerBufferKeepsTheLastBufferTime) {
    TempFolder folder;
    EventCounter starts;
    std::vector<std::wstring> files;
    {
        LogFileWriter writer(folder.path().wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, false);
        writer.setBufferTime(5 * SECOND);
        writer.connectStartLogging([&] { starts.add(); });
        for (std::uint64_t i = 0; i <= 10; ++i) {
            EXPECT_TRUE(writer.log(asPair({T0 + i * SECOND, std::to_string(i)})));
        }
        writer.setNextRollover(0, T0 + 10 * SECOND);
        writer.startLogging();
        // Checked without waiting: the start signal has to be delivered before startLogging
        // returns.
        EXPECT_EQ(starts.count(), 1);
        writer.log(asPair({T0 + 11 * SECOND, "11"}));
        files = writer.getFilenames();
    }
    const auto packets = readFile(folder.wide("s.y00"));
    // Twelve packets, 0 to 11, were logged one second apart, and 6 to 11 remain. Those from 6 to
    // 10 were buffered before the start and are written although they were logged while the writer
    // was off.
    ASSERT_EQ(packets.size(), 6U);
    EXPECT_EQ(packets.front().bytes, "6");
    EXPECT_EQ(packets.back().bytes, "11");
}

TEST(LogFileWriterTest, NoBufferTimeKeepsNothingWhileOff) {
    TempFolder folder;
    {
        LogFileWriter writer(folder.path().wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, false);
        // True means the packet was accepted, not that it will be written: with no buffer time
        // set, it is gone by the time logging starts.
        EXPECT_TRUE(writer.log(asPair({T0, "lost"})));
        writer.startLogging();
        writer.log(asPair({T0 + MS, "kept"}));
    }
    EXPECT_EQ(readFile(folder.wide("s.y00")), (std::vector<Packet>{{T0 + MS, "kept"}}));
}

TEST(LogFileWriterTest, StopWithBufferTimeWritesTheTailAndKeepsTheFirstLaterPacket) {
    TempFolder folder;
    EventCounter stops;
    {
        LogFileWriter writer(folder.path().wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, true);
        writer.setBufferTime(5 * SECOND);
        writer.connectStopLogging([&] { stops.add(); });
        for (std::uint64_t second : {0, 1, 2, 3}) {
            writer.log(asPair({T0 + second * SECOND, std::to_string(second)}));
        }
        // With true, the stop is only scheduled and the writer goes on logging for the buffer
        // time. The last packet was at second 3, so the tail ends at 8: packets 4 and 7 are still
        // written, while 9 is the first beyond it and ends the recording. That makes six packets
        // in the file: 0, 1, 2, 3, 4 and 7.
        writer.stopLogging(true);
        EXPECT_TRUE(writer.isLogging());
        for (std::uint64_t second : {4, 7, 9, 10}) {
            writer.log(asPair({T0 + second * SECOND, std::to_string(second)}));
        }
        ASSERT_TRUE(stops.waitFor(1));
        EXPECT_FALSE(writer.isLogging());
    }
    // Counted after the writer is gone, so a second stop signal sent during destruction would show
    // up here too.
    EXPECT_EQ(stops.count(), 1);
    const auto packets = readFile(folder.wide("s.y00"));
    ASSERT_EQ(packets.size(), 6U);
    EXPECT_EQ(packets.back().bytes, "7");
}

TEST(LogFileWriterTest, StopWithoutBufferTimeEndsOnceTheQueueIsDrained) {
    TempFolder folder;
    EventCounter stops;
    // The counter is declared before the writer and so outlives it, which the slot's reference to
    // it requires.
    LogFileWriter writer(folder.path().wstring(), L"s", GZIP, 9, UNSPECIFIED_SENSOR, true);
    writer.connectStopLogging([&] { stops.add(); });
    // slow records keep packets queued when the stop comes
    for (const Packet& packet : packetRun(40, T0, MS, 64 * 1024)) {
        writer.log(asPair(packet));
    }
    writer.stopLogging(false);
    // no later packet arrives: the writer still stops
    ASSERT_TRUE(stops.waitFor(1));
    EXPECT_FALSE(writer.isLogging());
    EXPECT_EQ(stops.count(), 1);
}

TEST(LogFileWriterTest, ImmediateStopOfAnIdleWriterSignalsBeforeReturning) {
    TempFolder folder;
    LogFileWriter writer(folder.path().wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, false);
    // A plain int without waiting is enough only because the slot must run before stopLogging
    // returns; a signal from another thread would need an EventCounter.
    int stops = 0;
    writer.connectStopLogging([&] { ++stops; });
    writer.stopLogging(false);
    EXPECT_EQ(stops, 1);
}

TEST(LogFileWriterTest, StartDuringTheTailLiftsThePendingStop) {
    TempFolder folder;
    EventCounter stops;
    {
        LogFileWriter writer(folder.path().wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, true);
        writer.setBufferTime(5 * SECOND);
        writer.connectStopLogging([&] { stops.add(); });
        writer.log(asPair({T0, "0"}));
        writer.log(asPair({T0 + SECOND, "1"}));
        writer.stopLogging(true);
        writer.startLogging();
        // The pending stop would have fallen due at second 6, five seconds after packet 1. Packets
        // 20 and 40 lie well past that, so they reach the file only if startLogging cancelled it.
        writer.log(asPair({T0 + 20 * SECOND, "20"}));
        writer.log(asPair({T0 + 40 * SECOND, "40"}));
        // Waits in order to see nothing happen: a stop that was wrongly kept gets 200 ms to appear
        // before the check passes.
        EXPECT_FALSE(stops.waitFor(1, std::chrono::milliseconds(200)));
        EXPECT_TRUE(writer.isLogging());
    }
    EXPECT_EQ(readFile(folder.wide("s.y00")).size(), 4U);
}

TEST(LogFileWriterTest, RolloversOpenNumberedFilesAndCollapseWhenBothAreDue) {
    TempFolder folder;
    std::vector<std::wstring> files;
    {
        LogFileWriter writer(folder.path().wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, true);
        writer.setNextRollover(0, T0);
        writer.log(asPair({T0, "a"}));
        writer.setNextRollover(1, T0 + 10 * SECOND);
        writer.setNextRollover(2, T0 + 20 * SECOND);
        // At second 25 the rollovers for both 10 and 20 are due. The writer goes straight to file
        // 2, so s.y01 is never created and the numbering has a gap.
        writer.log(asPair({T0 + 25 * SECOND, "b"}));
        // Set before rollover 3 so that the file opened there is gzip; its header is checked for
        // this below.
        writer.setCompression(GZIP, 1);
        writer.setNextRollover(3, T0 + 30 * SECOND);
        writer.log(asPair({T0 + 30 * SECOND, "c"}));
        writer.log(asPair({T0 + 30 * SECOND + 500, "same microsecond"}));
    }
    for (const char* name : {"s.y00", "s.y02", "s.y03", "s.i00", "s.i02", "s.i03"}) {
        EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "s.y01"));
    LogFileReader third(folder.wide("s.y03"), 1);
    third.init(false);
    EXPECT_EQ(third.getHeader().compression(), varnello::io::RawDataHeader::GZIP);
    EXPECT_EQ(third.getHeader().timestamp(), (T0 + 30 * SECOND) / 1000);
    // two packets of one microsecond leave one index entry, pointing at the second
    const auto index = readIndexOf(folder.wide("s.y03"), 2);
    ASSERT_EQ(index.size(), 1U);
    // Gzip offsets count decompressed record bytes from 0, so 15 is the size of the "c" record,
    // which the second packet follows. Both share one microsecond key, and the later entry
    // replaced the earlier.
    EXPECT_EQ(index.begin()->second.offset, 15U);
}

TEST(LogFileWriterTest, QueueBeyondItsMaximumIsKeptWhileWithinTheBufferTime) {
    TempFolder folder;
    std::vector<std::wstring> sources;
    LogFileWriter writer(folder.path().wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, false);
    writer.setBufferTime(1 * SECOND);
    // Five packets 100 ms apart span 400 ms, inside the one-second buffer, so the limit of 3
    // neither drops one nor raises an overflow.
    writer.setMaxQueueSize(3);
    writer.connectOverflow([&](const std::wstring& source) { sources.push_back(source); });
    // 5 packets within the buffer time are all kept while off
    for (const Packet& packet : packetRun(5, T0, 100 * MS)) {
        writer.log(asPair(packet));
    }
    EXPECT_TRUE(sources.empty());
    // Received bytes are counted even while the writer is off: 40 over five packets, 8 each.
    EXPECT_EQ(writer.getBytesReceived(), 40U);
}

TEST(LogFileWriterTest, AnOverflowSlotMayCallBackIntoTheWriter) {
    TempFolder folder;
    LogFileWriter writer(folder.path().wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, false);
    writer.startLogging();
    // No room and no buffer time: every packet logged while logging drops the oldest.
    writer.setBufferTime(0);
    writer.setMaxQueueSize(0);
    // Keeps the futures alive beyond the slot. The destructor of a std::async future waits for its
    // task, so a local one would hang the slot for good if the lock were held, instead of failing
    // after the timeout. Being declared after the writer, they are also finished before it is
    // destroyed.
    std::vector<std::future<void>> calls;
    std::vector<bool> returned;
    writer.connectOverflow([&](const std::wstring&) {
        // From another thread, so that a call blocked by the queue lock shows as a timeout.
        calls.push_back(std::async(std::launch::async, [&writer] { writer.setMaxQueueSize(0); }));
        returned.push_back(calls.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    });
    writer.log(asPair({T0, "a"}));
    // One packet with no room gives exactly one overflow, already delivered when log returns. The
    // assertion also protects the front() call below.
    ASSERT_EQ(returned.size(), 1U);
    EXPECT_TRUE(returned.front()) << "the overflow slot ran under the writer's queue lock";
    writer.stopLogging(false);
}

TEST(LogFileWriterTest, AFileThatCannotBeOpenedStopsTheWriterWithoutEndingTheProcess) {
    TempFolder folder;
    ScopedLogCapture capture;
    // The parent folders do not exist, so opening the file fails.
    LogFileWriter writer((folder.path() / "missing" / "deeper").wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR,
                         true);
    writer.log(asPair({T0, "a"}));
    bool refused = false;
    // The failure happens behind the log call, so the first packet cannot report it. Further
    // packets are offered every 10 ms, for about five seconds at most, until log returns false.
    for (int i = 0; i < 500 && !refused; ++i) {
        refused = !writer.log(asPair({T0 + 1000, "b"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(writer.isLogging());
    EXPECT_TRUE(capture.contains("Error writing protobuf message to file"));
    EXPECT_TRUE(capture.contains("Failed to open new file for writing"));
}

TEST(LogFileWriterTest, AHeaderThatCannotBeWrittenStopsTheWriterAtTheHeader) {
    TempFolder folder;
    // The file opens, but every byte that reaches it fails: a header larger than the stream's
    // buffers fails while it is written.
    std::filesystem::create_symlink("/dev/full", folder.path() / "s.y00");
    auto device = std::make_shared<varnello::client::DeviceInfo>();
    // 256 KiB of properties end up in the header, making it too large to sit unnoticed in a buffer
    // until the first record is written.
    device->publishedProperties() = {{"blob", std::string(256 * 1024, 'x')}};
    ScopedLogCapture capture;
    {
        LogFileWriter writer(folder.path().wstring(), L"s", device, UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, true);
        writer.log(asPair({T0, "a"}));
    }
    EXPECT_TRUE(capture.contains("Error writing protobuf message to file"));
    EXPECT_TRUE(capture.contains("Failed to write the header of")) << "the failure is the header's, not a record's";
    EXPECT_FALSE(capture.contains("the file stream failed"));
    // The writer gave up before creating an index, so a failed header leaves no index file behind.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "s.i00"));
}
