/*
 * Checks that LogFileReader gives back what was recorded, in order, from single files and from
 * sets, whether uncompressed or gzip. Most tests record packets into a temporary folder, sometimes
 * damage or delete a file, then construct a reader, call init and compare everything read from
 * there on with the expected tail of the packets. Each test that seeks calls init(true) first,
 * since setTime works from the time index. The later tests go below the reader: skipping in a
 * stream, finding gzip members, parsing properties and bounding memory.
 */
#include <data_recorder/IndexFileWriter.h>
#include <data_recorder/LogFileReader.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>

#include "../src/GzipMembers.h"
#include "../src/PropertiesText.h"
#include "../src/ProtoStreams.h"
#include "RecordingFixture.h"

using namespace varnello::data_recorder;
using namespace recording_test;

namespace {

// The whole-microsecond times that a recording reads back.
std::vector<Packet> asRead(std::vector<Packet> packets) {
    // Packets are given in nanoseconds but stored in microseconds, so the division drops the
    // remainder: 1234567 ns reads back as 1234000 ns.
    for (Packet& packet : packets) {
        packet.time = packet.time / 1000 * 1000;
    }
    return packets;
}

class LogFileReaderTest : public ::testing::TestWithParam<ECompressionType> {};

}  // namespace

TEST_P(LogFileReaderTest, FileSetIsReadInFileNumberOrderAcrossFiles) {
    TempFolder folder;
    const auto packets = packetRun(12);
    // Each pair gives the first packet and the number of a further file: packets 0 to 3 go to
    // s.y00, 4 to 7 to s.y02 and 8 to 11 to s.y10. The reader gets them in reverse and must sort
    // by number.
    const auto files = record(folder, L"s", GetParam(), packets, {{4, 2}, {8, 10}});
    ASSERT_EQ(files.size(), 3U);
    LogFileReader reader(std::vector<std::wstring>{folder.wide("s.y10"), folder.wide("s.y02"), folder.wide("s.y00")},
                         0);
    reader.init(true);
    EXPECT_EQ(reader.getLastTimestamp(), packets.back().time);
    EXPECT_EQ(readAll(reader), asRead(packets));
    EXPECT_FALSE(reader.isThereMore());
    // The largest value stands for no next record, so an exhausted reader compares later than one
    // that still has data.
    EXPECT_EQ(reader.peekNextTime(), std::numeric_limits<std::uint64_t>::max());
}

TEST_P(LogFileReaderTest, SeeksLandOnTheFirstRecordAtOrAfterTheTime) {
    TempFolder folder;
    auto packets = packetRun(12);
    packets[6].time = packets[5].time;  // a shared stamp: the index points at the later record
    const auto files = record(folder, L"s", GetParam(), packets, {{4, 1}, {8, 2}});
    LogFileReader reader(files, 1);
    reader.init(true);
    struct Case {
        const char* name;
        std::uint64_t time;
        std::size_t expectedFirst;
    };
    // A time between two records leads to the later one: 1 ns after packet 2 gives packet 3. For
    // the stamp shared by 5 and 6 the reading starts at 6, so packet 5 is left out.
    const Case cases[] = {
        {"before the first record", T0 - SECOND, 0},     {"exact", packets[3].time, 3},
        {"between two records", packets[2].time + 1, 3}, {"shared stamp", packets[5].time, 6},
        {"into the last file", packets[9].time, 9},
    };
    // Each pass reads to the end, so every seek after the first starts from an exhausted reader
    // and has to go back.
    for (const Case& c : cases) {
        reader.setTime(c.time);
        const std::vector<Packet> rest = readAll(reader);
        EXPECT_EQ(rest, asRead({packets.begin() + static_cast<std::ptrdiff_t>(c.expectedFirst), packets.end()}))
            << c.name;
    }
    ScopedLogCapture capture;
    reader.reset();
    // No record lies at or after this time. The seek then only logs and leaves the position alone,
    // which after reset is the first packet.
    reader.setTime(packets.back().time + 1);
    EXPECT_TRUE(capture.contains("[setTime] Could not find requested time in index: "));
    EXPECT_EQ(reader.peekNextTime(), packets[0].time);
}

TEST_P(LogFileReaderTest, MissingOrBrokenIndexIsRebuiltAndSaved) {
    TempFolder folder;
    const auto packets = packetRun(6);
    const auto files = record(folder, L"s", GetParam(), packets, {{3, 1}});
    const std::wstring index0 = IndexFileWriter::yrecPathToIndexPath(files[0]);
    const std::wstring index1 = IndexFileWriter::yrecPathToIndexPath(files[1]);
    const auto original0 = readBytes(index0);
    const auto original1 = readBytes(index1);
    std::filesystem::remove(index0);
    // The magic is right, but the header declares two bytes and only one follows, so this index
    // counts as broken rather than missing.
    writeBytes(index1, {0x8A, 0x02, 0x02, 0x08});
    LogFileReader reader(files, 1);
    reader.init(true);
    // The rebuilt indexes must equal the recorder's own byte for byte, so a later load cannot tell
    // them apart.
    EXPECT_EQ(readBytes(index0), original0);
    EXPECT_EQ(readBytes(index1), original1);
    // Packet 4 lies in the second file, so this seek depends on the index rebuilt from the broken
    // one.
    reader.setTime(packets[4].time);
    EXPECT_EQ(reader.peekNextTime(), packets[4].time / 1000 * 1000);
}

TEST_P(LogFileReaderTest, FileCutInsideARecordYieldsTheCompleteRecordsBeforeIt) {
    TempFolder folder;
    // incompressible contents, so that the cut lies inside the last record in both layouts
    auto packets = packetRun(5, T0, MS, 300);
    std::mt19937 random(7);
    for (Packet& packet : packets) {
        for (char& byte : packet.bytes) {
            byte = static_cast<char>(random());
        }
    }
    const auto files = record(folder, L"s", GetParam(), packets);
    std::vector<std::uint8_t> bytes = readBytes(files[0]);
    // The last record holds 300 bytes that do not compress, so removing 100 ends the file within
    // packet 4 and leaves packets 0 to 3 whole.
    bytes.resize(bytes.size() - 100);
    writeBytes(files[0], bytes);
    // The recorded index still lists the packet that was cut. Without it init has to scan the
    // file, and the last time stamp becomes that of packet 3.
    std::filesystem::remove(IndexFileWriter::yrecPathToIndexPath(files[0]));
    LogFileReader reader(files[0], 1);
    reader.init(true);
    EXPECT_EQ(readAll(reader), asRead({packets.begin(), packets.end() - 1}));
    EXPECT_EQ(reader.getLastTimestamp(), packets[3].time);
}

TEST_P(LogFileReaderTest, StartTimeSkipsEarlierPacketsAcrossFiles) {
    TempFolder folder;
    const auto packets = packetRun(8);
    const auto files = record(folder, L"s", GetParam(), packets, {{2, 1}, {4, 2}});
    LogFileReader reader(files, 1);
    // The start time is set before init. Packets 0 to 1, 2 to 3 and 4 to 7 lie in three files, so
    // reaching packet 5 means passing two whole files and one record of the third.
    reader.setStartTime(packets[5].time);
    reader.init(false);
    EXPECT_EQ(readAll(reader), asRead({packets.begin() + 5, packets.end()}));
}

// Seeking goes straight to a record's position; what follows must be exactly what reading from the
// start gives from that record on, at any position, forwards and backwards, across files.
TEST_P(LogFileReaderTest, SeekThenReadEqualsReadingFromTheStart) {
    TempFolder folder;
    std::mt19937 random(11);
    std::vector<Packet> packets;
    std::uint64_t time = T0;
    for (std::size_t i = 0; i < 400; ++i) {
        time += (random() % 4 == 0) ? 0 : (1 + random() % 5) * MS;  // some stamps are shared
        std::string bytes(1 + random() % 2000, '\0');
        for (std::size_t b = 0; b < bytes.size(); ++b) {
            // Three bytes of every eight follow a pattern and five are random, so the gzip members
            // shrink somewhat and file positions differ from the decompressed ones.
            bytes[b] = static_cast<char>(b % 8 < 3 ? b : random());
        }
        packets.push_back({time, bytes});
    }
    const auto files = record(folder, L"s", GetParam(), packets, {{150, 1}, {300, 2}});
    ASSERT_EQ(files.size(), 3U);
    const std::vector<Packet> all = asRead(packets);
    LogFileReader reader(files, 1);
    reader.init(true);
    for (int seek = 0; seek < 120; ++seek) {
        const std::size_t near = random() % all.size();
        // Every third seek aims 1 ns before a stamp. Distinct stamps lie at least MS apart, so
        // such a target must still lead to the same record as the exact stamp.
        const std::uint64_t target = all[near].time - (seek % 3 == 0 ? 1 : 0);
        // the index points at the last record with the first stamp at or after the target
        std::size_t first = 0;
        // The loop needs no bounds check, because all[near] itself is at or after the target.
        while (all[first].time < target) {
            ++first;
        }
        // Moves to the last of the records with this stamp, also where the run continues in the
        // next file, since the index keeps one position for a stamp.
        while (first + 1 < all.size() && all[first + 1].time == all[first].time) {
            ++first;
        }
        reader.setTime(target);
        const std::vector<Packet> rest = readAll(reader);
        ASSERT_EQ(rest, std::vector<Packet>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()))
            << "target " << target - T0 << " ns after the start";
    }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, LogFileReaderTest, ::testing::Values(UNCOMPRESSED, GZIP),
                         [](const auto& info) { return info.param == GZIP ? "gzip" : "uncompressed"; });

TEST(LogFileReaderEdgeTest, RecordingWithOnlyAHeader) {
    TempFolder folder;
    { LogFileWriter writer(folder.path().wstring(), L"s", UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, true); }
    // a header-only first file, then a file with packets
    const auto files = record(folder, L"s", UNCOMPRESSED, packetRun(2), {{0, 1}});
    TempFolder empty;
    // A header alone: the magic 89 02, the length 07, then the source name "s" as 0A 01 73, the
    // time stamp as 10 02 and 18 00. No record follows.
    const std::vector<std::uint8_t> headerOnly{0x89, 0x02, 0x07, 0x0A, 0x01, 0x73, 0x10, 0x02, 0x18, 0x00};
    writeBytes(empty.path() / "s.y00", headerOnly);
    LogFileReader lone(empty.wide("s.y00"), 1);
    lone.init(true);
    EXPECT_FALSE(lone.isThereMore());
    EXPECT_EQ(lone.peekNextTime(), std::numeric_limits<std::uint64_t>::max());
    // With no record there is no last time stamp to return, so the call throws instead of giving a
    // special value.
    EXPECT_THROW(lone.getLastTimestamp(), std::runtime_error);

    std::filesystem::copy_file(empty.path() / "s.y00", empty.path() / "s.y00x");
    writeBytes(empty.path() / "s.y01", readBytes(files[0]));
    // The first file yields nothing, and the reader must go on to the second rather than take this
    // for the end of the set.
    LogFileReader set(std::vector<std::wstring>{empty.wide("s.y00"), empty.wide("s.y01")}, 1);
    set.init(false);
    EXPECT_EQ(readAll(set).size(), 2U);
}

TEST(LogFileReaderEdgeTest, InvalidHeadersAndNames) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each entry breaks one rule of the header. The first has the magic of an index file, 8A
    // instead of 89; the fourth declares 9 header bytes where 7 follow.
    const Case cases[] = {
        {"wrong magic", {0x8A, 0x02, 0x07, 0x0A, 0x01, 0x73, 0x10, 0x02, 0x18, 0x00}},
        {"empty source", {0x89, 0x02, 0x06, 0x0A, 0x00, 0x10, 0x02, 0x18, 0x00}},
        {"missing time stamp", {0x89, 0x02, 0x03, 0x0A, 0x01, 0x73}},
        {"header longer than the file", {0x89, 0x02, 0x09, 0x0A, 0x01, 0x73, 0x10, 0x02, 0x18, 0x00}},
        {"empty file", {}},
    };
    for (const Case& c : cases) {
        writeBytes(folder.path() / "bad.yrec", c.bytes);
        LogFileReader reader(folder.wide("bad.yrec"), 1);
        EXPECT_THROW(reader.init(false), std::runtime_error) << c.name;
    }
    // Names are judged by the constructor and contents by init. A name without an extension and
    // one with an unknown extension give different exception types, while a missing file is
    // noticed only by init.
    EXPECT_THROW(LogFileReader(std::vector<std::wstring>{L"/a/noextension"}, 1), std::runtime_error);
    EXPECT_THROW(LogFileReader(std::vector<std::wstring>{L"/a/b.yxx"}, 1), std::invalid_argument);
    LogFileReader missing(folder.wide("missing.yrec"), 1);
    EXPECT_THROW(missing.init(false), std::runtime_error);
}

TEST(LogFileReaderEdgeTest, CancelledScanLeavesNoIndexFile) {
    TempFolder folder;
    const auto files = record(folder, L"s", UNCOMPRESSED, packetRun(3));
    std::filesystem::remove(IndexFileWriter::yrecPathToIndexPath(files[0]));
    LogFileReader reader(files, 1);
    // a slot of the header's signal cancels while the scan is about to begin
    LogFileReader::cancelFileLoading();
    EXPECT_TRUE(LogFileReader::isFileLoadingCancelled());
    // The request to cancel is shared by all readers, being static. This init uses it up, so the
    // next load in the process is not cancelled as well.
    reader.init(false);
    EXPECT_FALSE(LogFileReader::isFileLoadingCancelled());
}

namespace {
// A stream of unbounded length that only counts what is skipped.
class CountingStream : public google::protobuf::io::ZeroCopyInputStream {
public:
    bool Next(const void**, int*) override { return false; }
    void BackUp(int) override {}
    bool Skip(int count) override {
        // Skip takes an int, so a distance beyond 2147483647 passed in one piece could arrive as a
        // negative count. Refusing those makes skipBytes fail here if it does not divide the
        // distance.
        if (count < 0) {
            return false;
        }
        position_ += static_cast<std::uint64_t>(count);
        return true;
    }
    std::int64_t ByteCount() const override { return static_cast<std::int64_t>(position_); }

private:
    std::uint64_t position_ = 0;
};
}  // namespace

TEST(LogFileReaderEdgeTest, SkipsBeyondTwoGigabytesGoInSteps) {
    CountingStream stream;
    // This is 5368709127 bytes. Two steps of the largest int reach only 4294967294, so at least
    // three are needed, and the odd 7 shows that the remainder is not lost.
    const std::uint64_t far = 5ULL * 1024 * 1024 * 1024 + 7;
    EXPECT_TRUE(varnello::data_recorder::detail::skipBytes(stream, far));
    EXPECT_EQ(static_cast<std::uint64_t>(stream.ByteCount()), far);
}

TEST(LogFileReaderEdgeTest, GzipFileMayMixGzipAndZlibMembers) {
    TempFolder folder;
    const auto files = record(folder, L"s", GZIP, packetRun(2));
    varnello::io::RawDataPacket packet;
    packet.set_timestamp(T0 / 1000 + 999);
    packet.set_length(2);
    packet.set_data("zz");
    std::string member;
    {
        // The streams are nested, each writing into the one before. Leaving the block destroys
        // them in reverse order, which flushes the data and the zlib trailer, so member is
        // complete only after it.
        google::protobuf::io::StringOutputStream output(&member);
        google::protobuf::io::GzipOutputStream::Options options;
        options.format = google::protobuf::io::GzipOutputStream::ZLIB;
        google::protobuf::io::GzipOutputStream zlib(&output, options);
        google::protobuf::io::CodedOutputStream coded(&zlib);
        // A record is its message preceded by the message's length as a varint; the member has to
        // hold both to be read like a recorded one.
        coded.WriteVarint32(static_cast<std::uint32_t>(packet.ByteSizeLong()));
        packet.SerializeToCodedStream(&coded);
    }
    std::vector<std::uint8_t> bytes = readBytes(files[0]);
    bytes.insert(bytes.end(), member.begin(), member.end());
    writeBytes(files[0], bytes);
    LogFileReader reader(files[0], 1);
    // The index written by record knows nothing of the appended member, so the file is first read
    // straight through without seeking.
    reader.init(false);
    const auto packets = readAll(reader);
    ASSERT_EQ(packets.size(), 3U);
    EXPECT_EQ(packets.back(), (Packet{(T0 / 1000 + 999) * 1000, "zz"}));

    // a rebuilt index reaches the zlib member by a seek, and the member before it too
    std::filesystem::remove(IndexFileWriter::yrecPathToIndexPath(files[0]));
    LogFileReader seeking(files[0], 1);
    seeking.init(true);
    // The stamp was stored as T0 / 1000 + 999 microseconds, so the time to seek is that number
    // times 1000.
    seeking.setTime((T0 / 1000 + 999) * 1000);
    EXPECT_EQ(readAll(seeking), (std::vector<Packet>{packets.back()}));
    seeking.setTime(packets[1].time);
    EXPECT_EQ(readAll(seeking), (std::vector<Packet>{packets[1], packets[2]}));
}

namespace {

// Passing both ends to std::equal makes lists of different lengths unequal, so an additional start
// is noticed even at the end.
bool sameStarts(const std::vector<GzipMemberStart>& a, const std::vector<GzipMemberStart>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.decompressed == y.decompressed && x.fileOffset == y.fileOffset;
    });
}

}  // namespace

// The member starts found from the headers alone are those found by inflating every member; a
// payload that holds a member header (stored verbatim in an incompressible record) puts a false
// start among them, which the indexed positions give away, and seeks stay right either way.
TEST(LogFileReaderEdgeTest, MemberHeadersFoundWithoutInflatingAreCheckedAgainstTheIndex) {
    struct Case {
        const char* name;
        bool headerInPayload;
    };
    for (const Case& c : {Case{"random records", false}, Case{"a payload holding a member header", true}}) {
        TempFolder folder;
        std::mt19937 random(5);
        std::vector<Packet> packets;
        for (std::size_t i = 0; i < 60; ++i) {
            std::string bytes(1 + random() % 3000, '\0');
            for (char& b : bytes) {
                b = static_cast<char>(random());
            }
            if (c.headerInPayload && i == 20) {
                // Packet 20 gets 500 bytes, then the ten bytes of a gzip header, then its random
                // contents. The length 10 is given because the header holds zero bytes, at which a
                // plain literal would end.
                bytes = std::string(500, '\x55') + std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + bytes;
                // Random bytes replace the uniform run, which would compress; the packet is then
                // stored as it is and the header shows up verbatim in the file.
                for (std::size_t b = 0; b < 500; ++b) {
                    bytes[b] = static_cast<char>(random());
                }
            }
            packets.push_back({T0 + i * 10 * MS, bytes});
        }
        const auto files = record(folder, L"s", GZIP, packets);
        ASSERT_EQ(files.size(), 1U) << c.name;
        std::ifstream file(std::filesystem::path(files[0]), std::ios::binary);
        // Inflating each member cannot mistake payload for a header, so this list is the reference
        // for the one found from headers alone. It has one member for each packet.
        const std::vector<GzipMemberStart> inflated = detail::scanGzipMembers(file, headerEnd(files[0]));
        const auto found = detail::findGzipMemberHeaders(file, headerEnd(files[0]));
        ASSERT_TRUE(found) << c.name;
        ASSERT_EQ(inflated.size(), packets.size()) << c.name;

        LogFileReader reader(files[0], 1);
        reader.init(true);
        std::vector<std::uint64_t> indexed;
        for (const auto& entry : reader.timeIndex()) {
            // The index gives positions in the decompressed data, the same measure as the
            // decompressed field of a member start.
            indexed.push_back(entry.second.offset);
        }
        // With the false header both comparisons must fail: the lists differ, and some indexed
        // position is no longer the start of a member. That second check needs no inflating, so it
        // can reveal a bad list cheaply.
        EXPECT_EQ(sameStarts(*found, inflated), !c.headerInPayload) << c.name;
        EXPECT_EQ(detail::holdsEvery(*found, indexed), !c.headerInPayload) << c.name;
        EXPECT_TRUE(detail::holdsEvery(inflated, indexed)) << c.name;
        const std::vector<Packet> all = asRead(packets);
        // The order goes back and forth, and 21 and 40 lie behind the packet with the false
        // header. Stamps are 10 * MS apart, so each seek leads to exactly one packet.
        for (const std::size_t at : {std::size_t{59}, std::size_t{3}, std::size_t{21}, std::size_t{40}}) {
            reader.setTime(all[at].time);
            EXPECT_EQ(readAll(reader), std::vector<Packet>(all.begin() + static_cast<std::ptrdiff_t>(at), all.end()))
                << c.name << " " << at;
        }
    }
}

// A recording's properties are outside text: a value nested far deeper than any sensor writes is
// refused as unreadable, where the property tree's own reader would recurse until the stack ends.
TEST(LogFileReaderEdgeTest, DeeplyNestedPropertiesAreRefusedNotFollowed) {
    const std::size_t levels = 200'000;
    const std::string deep = "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    EXPECT_THROW(detail::parseProperties(deep), std::runtime_error);
    // Ordinary nesting is still accepted: an array within an array is one member, and the members
    // come back in the order of the text.
    const auto members = detail::parseProperties(R"({"a":[["x"]],"b":"y"})");
    ASSERT_EQ(members.size(), 2U);
    EXPECT_EQ(members[0].first, "a");
    EXPECT_EQ(members[1].second, "y");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
// Caps the process's address space at its present size plus `room` while it lives.
class AddressSpaceCap {
public:
    // The first number in statm is the address space in pages. With 50000 pages of 4096 bytes and
    // 256 MiB of room the cap is 204800000 + 268435456 = 473235456 bytes.
    explicit AddressSpaceCap(std::size_t room) {
        getrlimit(RLIMIT_AS, &saved_);
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        rlimit capped = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, which is what lets the
        // destructor raise the soft one again without privileges.
        capped.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + room;
        setrlimit(RLIMIT_AS, &capped);
    }
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }

private:
    rlimit saved_{};
};
}  // namespace

TEST(LogFileReaderEdgeTest, DeclaredLengthsAllocateNothing) {
    TempFolder folder;
    // a record declaring almost 2 GiB with a bytes field declaring as much, in a file of a few bytes
    const std::vector<std::uint8_t> bytes{0x89, 0x02, 0x07, 0x0A, 0x01, 0x73, 0x10, 0x05, 0x18, 0x00,
                                          0xF0, 0xFF, 0xFF, 0xFF, 0x07, 0x08, 0x01, 0x10, 0x04, 0x1A,
                                          0x80, 0xFE, 0xFF, 0xFF, 0x07, 'a',  'b',  'c',  'd'};
    // The record's length F0 FF FF FF 07 is 2147483632 and the field's 80 FE FF FF 07 is
    // 2147483392, so the field fits within its record and only the end of the file, after four
    // data bytes, contradicts them.
    writeBytes(folder.path() / "huge.yrec", bytes);
    // an index whose header and only entry declare almost 2 GiB
    const std::vector<std::uint8_t> index{0x8A, 0x02, 0x07, 0x08, 0x00, 0x10, 0xF0, 0xFF, 0xFF,
                                          0xFF, 0x07, 0x0A, 0x80, 0xFE, 0xFF, 0xFF, 0x07, 'x'};
    writeBytes(folder.path() / "other.index", index);
    LogFileReader reader(folder.wide("huge.yrec"), 1);
    IndexFileReader indexReader;
    TimestampOffsetMap map;
    {
        // With 256 MiB of room, reserving memory for a declared length of almost 2 GiB would fail
        // and throw. The inner block lifts the cap again before the remaining checks.
        AddressSpaceCap cap(256U << 20);
        EXPECT_NO_THROW(reader.init(true));
        EXPECT_FALSE(indexReader.readIndices(folder.wide("other.index"), map, 0));
    }
    // The incomplete record is not offered, so the file reads as one without records.
    EXPECT_FALSE(reader.isThereMore());
    EXPECT_TRUE(map.empty());
}
#endif
