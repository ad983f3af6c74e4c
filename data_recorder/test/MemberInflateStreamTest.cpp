// The whole-member reader of gzip recordings against zlib's streaming reader (protobuf's
// GzipInputStream, which the replay used before) on the same compressed bytes: the same
// decompressed bytes up to the same point, at the same byte counts, whatever the members' sizes,
// formats and damage.

#include <random>
#include <string>
#include <vector>

#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "../src/MemberInflateStream.h"

using varnello::data_recorder::detail::MemberInflateStream;

namespace {

enum class Format { gzip, zlib };

std::string compressed(const std::string& plain, Format format) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, format == Format::gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Compressible, sensor-like bytes: a counter and noise.
std::string payload(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 8 < 3 ? i : random() & 0x1F);
    }
    return bytes;
}

// Reads the stream through, backing half of every third block up and reading it again, as the
// record parser hands back what it read ahead; the bytes and the final byte count.
struct Reading {
    std::string bytes;
    std::int64_t count = 0;
};

Reading readThrough(google::protobuf::io::ZeroCopyInputStream& stream, std::int64_t start = 0) {
    Reading reading;
    const void* data = nullptr;
    int size = 0;
    for (int step = 0; stream.Next(&data, &size); ++step) {
        const int backedUp = step % 3 == 1 ? size / 2 : 0;
        reading.bytes.append(static_cast<const char*>(data), static_cast<std::size_t>(size - backedUp));
        stream.BackUp(backedUp);
        // Protobuf's gzip stream adds a block backed up to its count instead of taking it off,
        // so its count is right only where a member ends, which is where a record ends; the
        // whole-member reader's is right everywhere until it hands over to that stream.
        const auto* const whole = dynamic_cast<MemberInflateStream*>(&stream);
        if (whole && !whole->streaming() &&
            stream.ByteCount() != start + static_cast<std::int64_t>(reading.bytes.size())) {
            ADD_FAILURE() << "byte count " << stream.ByteCount() << " after " << reading.bytes.size() << " bytes";
        }
    }
    reading.count = stream.ByteCount();
    return reading;
}

struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // one member each
    bool zlibSecond;                 // the second member in zlib's format
    std::size_t cutAtEnd;            // compressed bytes taken off the end
    std::string trailer;             // bytes after the last member
    bool streamsAtTheEnd;            // the whole-member reader hands over to zlib's
};

class MemberInflateStreamCase : public ::testing::TestWithParam<Case> {};

TEST_P(MemberInflateStreamCase, ReadsWhatZlibsStreamReads) {
    const Case& c = GetParam();
    std::string file;
    std::string plain;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        const std::string bytes = payload(c.sizes[i], static_cast<unsigned>(i));
        plain += bytes;
        file += compressed(bytes, c.zlibSecond && i == 1 ? Format::zlib : Format::gzip);
    }
    file.resize(file.size() - c.cutAtEnd);
    file += c.trailer;

    google::protobuf::io::ArrayInputStream referenceFile(file.data(), static_cast<int>(file.size()), 4096);
    google::protobuf::io::GzipInputStream reference(&referenceFile, google::protobuf::io::GzipInputStream::AUTO);
    const Reading expected = readThrough(reference);

    google::protobuf::io::ArrayInputStream wholeFile(file.data(), static_cast<int>(file.size()), 4096);
    MemberInflateStream stream(&wholeFile);
    const Reading read = readThrough(stream);

    EXPECT_EQ(read.bytes.size(), expected.bytes.size());
    EXPECT_TRUE(read.bytes == expected.bytes);
    EXPECT_EQ(read.count, expected.count);
    EXPECT_EQ(stream.streaming(), c.streamsAtTheEnd);
    if (c.cutAtEnd == 0 && c.trailer.empty()) {
        EXPECT_TRUE(read.bytes == plain);
    }
}

// 512 KiB is the first read-ahead, 1 MiB the first output buffer: the large members need more of both.
INSTANTIATE_TEST_SUITE_P(
    Members, MemberInflateStreamCase,
    ::testing::Values(Case{"Empty", {}, false, 0, "", false}, Case{"OneSmall", {1248}, false, 0, "", false},
                      Case{"ManySmall", std::vector<std::size_t>(500, 1248), false, 0, "", false},
                      Case{"FramesOfAFullSizeLidar", {1'300'000, 1'300'000, 900'000, 2'500'000}, false, 0, "", false},
                      Case{"AnEmptyMemberBetween", {5000, 0, 5000}, false, 0, "", false},
                      Case{"AZlibMemberBetween", {5000, 3'000'000, 5000}, true, 0, "", false},
                      Case{"CutInTheLastMember", {5000, 5000, 200'000}, false, 20'000, "", true},
                      Case{"CutInTheLastMembersTrailer", {5000, 5000}, false, 3, "", true},
                      Case{"GarbageAfterTheLastMember", {5000, 5000}, false, 0, "not a member", true},
                      Case{"ZerosAfterTheLastMember", {5000}, false, 0, std::string(64, '\0'), true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A seek skips to a decompressed position, across members, and reads on from there.
TEST(MemberInflateStream, SkipsToADecompressedPosition) {
    std::string file;
    std::string plain;
    for (const std::size_t size : {3000u, 1'500'000u, 10u, 4000u}) {
        const std::string bytes = payload(size, static_cast<unsigned>(plain.size()));
        plain += bytes;
        file += compressed(bytes, Format::gzip);
    }
    for (const std::size_t position : {0u, 2999u, 3000u, 1'503'005u, 1'507'009u}) {
        google::protobuf::io::ArrayInputStream wholeFile(file.data(), static_cast<int>(file.size()), 4096);
        MemberInflateStream stream(&wholeFile);
        ASSERT_TRUE(stream.Skip(static_cast<int>(position))) << position;
        EXPECT_EQ(stream.ByteCount(), static_cast<std::int64_t>(position));
        EXPECT_TRUE(readThrough(stream, static_cast<std::int64_t>(position)).bytes == plain.substr(position))
            << position;
    }
    google::protobuf::io::ArrayInputStream wholeFile(file.data(), static_cast<int>(file.size()), 4096);
    MemberInflateStream stream(&wholeFile);
    EXPECT_FALSE(stream.Skip(static_cast<int>(plain.size() + 1)));
}

TEST(MemberInflateStream, AFlippedCheckSumIsAnErrorAsInZlib) {
    std::string file = compressed(payload(5000, 1), Format::gzip);
    const std::string second = compressed(payload(7000, 2), Format::gzip);
    file += second;
    file[file.size() - 8] ^= 0x01;  // the second member's CRC-32

    google::protobuf::io::ArrayInputStream referenceFile(file.data(), static_cast<int>(file.size()));
    google::protobuf::io::GzipInputStream reference(&referenceFile, google::protobuf::io::GzipInputStream::AUTO);
    const Reading expected = readThrough(reference);
    google::protobuf::io::ArrayInputStream wholeFile(file.data(), static_cast<int>(file.size()));
    MemberInflateStream stream(&wholeFile);
    const Reading read = readThrough(stream);

    EXPECT_TRUE(read.bytes == expected.bytes);
    EXPECT_TRUE(stream.streaming());
}

}  // namespace
