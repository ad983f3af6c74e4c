/*
 * Pins down the index files that lie beside recordings: their names, their exact bytes and what
 * reading them gives back. An IndexFileWriter spreads one map of time stamps over the indexes of
 * several recording files; an IndexFileReader merges one index at a time into the caller's map,
 * under the file number passed with it. The tests work in a temporary folder and compare raw bytes
 * or the map read back, ending with damaged copies of a good index.
 */
#include <data_recorder/IndexFileReader.h>
#include <data_recorder/IndexFileWriter.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

using namespace varnello::data_recorder;

namespace {

// Takes the map by value, so the caller's own stays as it was and can be compared with the
// returned one.
TimestampOffsetMap readIndex(const std::filesystem::path& path, std::uint16_t fileIndex, bool& ok,
                             TimestampOffsetMap map = {}) {
    IndexFileReader reader;
    ok = reader.readIndices(path.wstring(), map, fileIndex);
    return map;
}

}  // namespace

TEST(IndexFileTest, IndexPathRule) {
    struct Case {
        const char* name;
        std::wstring yrec;
        std::wstring index;
    };
    // The character after the dot becomes i and the rest stays, except that yrec turns into index
    // as a whole. Case matters, so YREC follows the first rule and gives iREC.
    const Case cases[] = {
        {"numbered", L"/a/b/lidar1.y00", L"/a/b/lidar1.i00"},
        {"three digits", L"/a/lidar1.y123", L"/a/lidar1.i123"},
        {"single file", L"/a/b.yrec", L"/a/b.index"},
        {"relative", L"lidar.y07", L"lidar.i07"},
        {"dot file", L"/a/.y05", L"/a/.i05"},
        {"upper case yrec is numbered rule", L"/a/b.YREC", L"/a/b.iREC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndexFileWriter::yrecPathToIndexPath(c.yrec), c.index) << c.name;
    }
    EXPECT_THROW(IndexFileWriter::yrecPathToIndexPath(L"/a/noextension"), std::out_of_range);
    EXPECT_THROW(IndexFileWriter::yrecPathToIndexPath(L"/a/b."), std::out_of_range);
}

TEST(IndexFileTest, UncompressedIndexHasExactBytes) {
    TempFolder folder;
    const TimestampOffsetMap map{{1000, {0, 20}}, {2000, {0, 35}}};
    IndexFileWriter writer({folder.wide("s.y00")}, map, UNCOMPRESSED);
    const std::uint64_t written = writer.writeIndices();
    // array: two entries of (08 e8 07 10 14) and (08 d0 0f 10 23), each with tag 0a and length 05
    const std::vector<std::uint8_t> expected{0x8A, 0x02, 0x04, 0x08, 0x00, 0x10, 0x0E, 0x0A, 0x05, 0x08, 0xE8,
                                             0x07, 0x10, 0x14, 0x0A, 0x05, 0x08, 0xD0, 0x0F, 0x10, 0x23};
    // Seven bytes precede the array: the magic 8A 02, the header length 04, 08 00 for uncompressed
    // and 10 0E for an array of 14 bytes. Two entries of 7 bytes make 21 in all. In the first, E8
    // 07 is 104 + 7 * 128 = 1000.
    EXPECT_EQ(readBytes(folder.path() / "s.i00"), expected);
    EXPECT_EQ(written, expected.size());
}

TEST(IndexFileTest, GzipIndexRoundTripsWithGzipHeaderBytes) {
    TempFolder folder;
    TimestampOffsetMap map;
    for (std::uint64_t i = 0; i < 500; ++i) {
        map[1'000'000 + i * 1000] = YrecOffset{0, i * 37};
    }
    IndexFileWriter({folder.wide("s.y00")}, map, GZIP).writeIndices();
    const std::vector<std::uint8_t> bytes = readBytes(folder.path() / "s.i00");
    ASSERT_GT(bytes.size(), 8U);
    EXPECT_EQ(bytes[0], 0x8A);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(bytes[3], 0x08);
    EXPECT_EQ(bytes[4], 0x01);
    // Byte 2 is the header's length. The length of this array needs a two-byte varint, so the
    // header takes 5 bytes and the gzip stream starts at 8.
    const std::size_t gzipStart = 3 + bytes[2];
    EXPECT_EQ(bytes[gzipStart], 0x1F);
    EXPECT_EQ(bytes[gzipStart + 1], 0x8B);
    bool ok = false;
    EXPECT_EQ(readIndex(folder.path() / "s.i00", 0, ok), map);
    EXPECT_TRUE(ok);
}

TEST(IndexFileTest, MapIsSplitPerFileAndEmptyFilesGetNoIndex) {
    TempFolder folder;
    const std::vector<std::wstring> yrecs{folder.wide("s.y00"), folder.wide("s.y01"), folder.wide("s.y02"),
                                          folder.wide("s.y03")};
    // File 2 has no entry and so gets no index, while an entry at offset 0, like stamp 20 in file
    // 1, still counts.
    const TimestampOffsetMap map{{10, {0, 5}}, {20, {1, 0}}, {30, {3, 7}}, {40, {1, 9}}};
    IndexFileWriter(yrecs, map, UNCOMPRESSED).writeIndices();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "s.i02"));
    bool ok = false;
    EXPECT_EQ(readIndex(folder.path() / "s.i00", 0, ok), (TimestampOffsetMap{{10, {0, 5}}}));
    EXPECT_EQ(readIndex(folder.path() / "s.i01", 1, ok), (TimestampOffsetMap{{20, {1, 0}}, {40, {1, 9}}}));
    EXPECT_EQ(readIndex(folder.path() / "s.i03", 3, ok), (TimestampOffsetMap{{30, {3, 7}}}));
    EXPECT_EQ(IndexFileWriter(yrecs, {}, UNCOMPRESSED).writeIndices(), 0U);
}

TEST(IndexFileTest, LaterFileWinsASharedTimestampInOneMap) {
    TempFolder folder;
    const std::vector<std::wstring> yrecs{folder.wide("s.y00"), folder.wide("s.y01")};
    IndexFileWriter(yrecs, {{10, {0, 5}}, {20, {0, 9}}}, GZIP).writeIndices();
    // This map has nothing for s.y00, so the index written for it just before stays. Reading file
    // 1 second then moves stamp 20 from {0, 9} to {1, 3}.
    IndexFileWriter(yrecs, {{20, {1, 3}}}, GZIP).writeIndices();
    IndexFileReader reader;
    TimestampOffsetMap map;
    ASSERT_TRUE(reader.readIndices(folder.wide("s.i00"), map, 0));
    ASSERT_TRUE(reader.readIndices(folder.wide("s.i01"), map, 1));
    EXPECT_EQ(map, (TimestampOffsetMap{{10, {0, 5}}, {20, {1, 3}}}));
}

TEST(IndexFileTest, BrokenIndexFilesAreRefusedAndLeaveTheMap) {
    TempFolder folder;
    const TimestampOffsetMap map{{1000, {0, 20}}, {2000, {0, 35}}};
    IndexFileWriter({folder.wide("u.y00")}, map, UNCOMPRESSED).writeIndices();
    IndexFileWriter({folder.wide("g.y00")}, map, GZIP).writeIndices();
    const std::vector<std::uint8_t> good = readBytes(folder.path() / "u.i00");
    const std::vector<std::uint8_t> gzip = readBytes(folder.path() / "g.i00");

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The good file has 7 bytes before the array and 7 for each entry, so a cut at 14 leaves one
    // whole entry; it must still be refused, because the header promises 14 array bytes.
    std::vector<Case> cases{
        {"wrong magic", {0x8B, 0x02, 0x04, 0x08, 0x00, 0x10, 0x00}},
        {"empty file", {}},
        {"header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 5)},
        {"array cut at an entry boundary", std::vector<std::uint8_t>(good.begin(), good.begin() + 14)},
        {"array cut inside an entry", std::vector<std::uint8_t>(good.begin(), good.end() - 2)},
        {"length above INT_MAX", {0x8A, 0x02, 0x07, 0x08, 0x00, 0x10, 0x80, 0x80, 0x80, 0x80, 0x08}},
    };
    // The header claims one byte more than the array has.
    std::vector<std::uint8_t> longer = good;
    // Byte 6 is the array length: 15 claimed, 14 present.
    longer[6] = 0x0F;
    cases.push_back({"length beyond the array", longer});
    // A gzip stream that decompresses to fewer bytes than its header's length.
    std::vector<std::uint8_t> gzipLonger = gzip;
    gzipLonger[6] = 0x0F;
    cases.push_back({"gzip shorter than length", gzipLonger});
    // A gzip header claiming fewer bytes than the array: trailing data is not read, the parse is short.
    std::vector<std::uint8_t> shorter = gzip;
    // With 13 of the 14 bytes the last entry loses its final byte.
    shorter[6] = 0x0D;
    cases.push_back({"gzip length shorter than array", shorter});

    const TimestampOffsetMap before{{5, {2, 2}}};
    for (const Case& c : cases) {
        writeBytes(folder.path() / "x.i00", c.bytes);
        bool ok = true;
        // Some of the damaged files hold a readable first entry, so equality with before means
        // that no partial result was merged.
        EXPECT_EQ(readIndex(folder.path() / "x.i00", 0, ok, before), before) << c.name;
        EXPECT_FALSE(ok) << c.name;
    }
    IndexFileReader reader;
    TimestampOffsetMap untouched;
    // A missing file is reported by an exception, broken contents by a false result.
    EXPECT_THROW(reader.readIndices(folder.wide("missing.i00"), untouched, 0), std::runtime_error);
}
