/*
 * Tests the two block readers and the framing functions on byte vectors, without a socket. feed
 * stands in for the socket: it goes through prepare, copy and commit as the receive handlers do,
 * and limits the size of each read so that block boundaries fall at different places in it. The
 * parameterized cases check where blocks are cut; the single tests check the written format, the
 * size limits and how much stays buffered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <msg_asio/BlockReaders.h>
#include <msg_asio/MessageFraming.h>

#include "Bytes.h"

using namespace varnello::messaging;
using varnello::intercoms::frameDelimited;
using varnello::intercoms::frameLengthPrefixed;

namespace {

// Feeds the stream in reads of at most `step` bytes; collects every block until TooLarge.
template <typename Reader, typename Take>
std::vector<Bytes> feed(Reader& reader, const Bytes& stream, std::size_t step, Take take, bool* tooLarge = nullptr) {
    std::vector<Bytes> blocks;
    std::size_t offset = 0;
    while (offset < stream.size()) {
        unsigned char* destination = nullptr;
        // The reader may offer less room than the step, and the stream may end sooner; copying
        // more than the smallest of the three would overrun one of them.
        const std::size_t count = std::min({reader.prepare(destination), step, stream.size() - offset});
        std::memcpy(destination, stream.data() + offset, count);
        offset += count;
        const BlockProgress progress = reader.commit(count);
        if (progress == BlockProgress::TooLarge) {
            if (tooLarge != nullptr) {
                *tooLarge = true;
            }
            // The rest of the stream is not fed after a refusal, just as a handler stops reading
            // then.
            break;
        }
        // Called after NeedMore too, so each Take must cope with a read that completed nothing.
        take(reader, progress, blocks);
    }
    return blocks;
}

std::vector<Bytes> feedLength(LengthPrefixedBlockReader& reader, const Bytes& stream, std::size_t step,
                              bool* tooLarge = nullptr) {
    return feed(
        reader, stream, step,
        [](LengthPrefixedBlockReader& r, BlockProgress p, std::vector<Bytes>& out) {
            // One read may complete several blocks: all are taken before the next read.
            while (p == BlockProgress::BlockReady) {
                out.push_back(r.takeBlock());
                p = r.progress();
            }
        },
        tooLarge);
}

std::vector<Bytes> feedDelimited(DelimitedBlockReader& reader, const Bytes& stream, std::size_t step,
                                 bool* tooLarge = nullptr) {
    return feed(
        reader, stream, step,
        [](DelimitedBlockReader& r, BlockProgress, std::vector<Bytes>& out) {
            // The progress value is not needed here: nextBlock itself tells whether another
            // delimiter is buffered.
            Bytes block;
            while (r.nextBlock(block)) {
                out.push_back(block);
            }
        },
        tooLarge);
}

}  // namespace

TEST(MessageFraming, LengthPrefixedWriterOutput) {
    const unsigned char payload[] = {0x01, 0x02};
    // Each part follows its length as four bytes, highest first: 3 becomes 0, 0, 0, 3.
    EXPECT_EQ(*frameLengthPrefixed("abc", payload, 2), (Bytes{0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 2, 0x01, 0x02}));
    // Empty parts still get their length fields, two of four zero bytes each, and a null payload
    // is allowed with size 0.
    EXPECT_EQ(*frameLengthPrefixed("", nullptr, 0), Bytes(8, 0));
}

TEST(MessageFraming, DelimitedWriterAddsNothing) {
    EXPECT_EQ(*frameDelimited("abc\n", "hi\n", 3), bytes("abc\nhi\n"));
    // Without delimiters the two parts run together, and a delimited reader could not tell them
    // apart: the caller has to supply them.
    EXPECT_EQ(*frameDelimited("abc", "hi", 2), bytes("abchi"));
}

TEST(MessageFraming, RefusesWhatALengthFieldCannotHold) {
    // The size alone decides: no byte of the (absent) data is read.
    const std::size_t tooLong = std::size_t{1} << 32;
    // The largest value four bytes hold is 4294967295, and this size is one more. The refusal is a
    // null pointer, so callers have to check before they dereference.
    EXPECT_EQ(frameLengthPrefixed("t", nullptr, tooLong), nullptr);
}

// One stream, the largest read it is fed in, and the blocks that must come out. The name becomes
// part of the test's name, so it has to be unique and made of letters, digits and underscores.
struct LengthCase {
    const char* name;
    Bytes stream;
    std::size_t step;
    std::vector<Bytes> expected;
};

class LengthPrefixedCutting : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthPrefixedCutting, DeliversWholeBlocksOnly) {
    LengthPrefixedBlockReader reader(1024);
    EXPECT_EQ(feedLength(reader, GetParam().stream, GetParam().step), GetParam().expected);
}

// Reads of one or three bytes split the four-byte length fields, which the reader must then join
// again. In the last case the length says 4 but two bytes follow, so no block may come out.
INSTANTIATE_TEST_SUITE_P(
    Cases, LengthPrefixedCutting,
    ::testing::Values(
        LengthCase{"topic_and_payload_in_one_read",
                   Bytes{0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 2, 1, 2},
                   64,
                   {bytes("abc"), Bytes{1, 2}}},
        LengthCase{"byte_by_byte", Bytes{0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 2, 1, 2}, 1, {bytes("abc"), Bytes{1, 2}}},
        LengthCase{"empty_blocks", Bytes(8, 0), 3, {Bytes{}, Bytes{}}},
        LengthCase{"partial_block_is_kept_back", Bytes{0, 0, 0, 4, 'a', 'b'}, 64, {}}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST(LengthPrefixedBlockReader, LargeBlockArrivesThroughSeveralReads) {
    LengthPrefixedBlockReader reader(DEFAULT_MAX_BLOCK_SIZE);
    const std::size_t size = 200000;
    // The length field of the large block: 0x00030D40 is 3 * 65536 + 3392 = 200000.
    Bytes stream = {0x00, 0x03, 0x0D, 0x40};
    for (std::size_t i = 0; i < size; ++i) {
        // A period of 251 does not line up with power-of-two read sizes, so a chunk stored twice
        // or in the wrong place shows in the comparison.
        stream.push_back(static_cast<unsigned char>(i % 251));
    }
    // A one-byte block directly behind the large one makes 200009 bytes in all; a wrong end of the
    // first block would spoil the second.
    stream.insert(stream.end(), {0, 0, 0, 1, 'z'});
    int reads = 0;
    std::size_t total = 0;
    std::vector<Bytes> blocks;
    while (total < stream.size()) {
        unsigned char* destination = nullptr;
        const std::size_t room = std::min(reader.prepare(destination), stream.size() - total);
        EXPECT_LE(room, MAX_READ_SIZE);
        // Never more reserved than arrived plus one read.
        EXPECT_LE(reader.buffered() + room, total + MAX_READ_SIZE);
        std::memcpy(destination, stream.data() + total, room);
        total += room;
        ++reads;
        // progress() is asked again after each takeBlock, since the read that ends the large block
        // may also bring the small one.
        for (BlockProgress p = reader.commit(room); p == BlockProgress::BlockReady; p = reader.progress()) {
            blocks.push_back(reader.takeBlock());
        }
    }
    EXPECT_GE(reads, 4);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], Bytes(stream.begin() + 4, stream.begin() + 4 + size));
    EXPECT_EQ(blocks[1], Bytes{'z'});
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(LengthPrefixedBlockReader, ManySmallBlocksComeOutOfOneRead) {
    LengthPrefixedBlockReader reader(1024);
    Bytes stream;
    for (int i = 0; i < 50; ++i) {
        // A frame takes 4 + 5 + 4 + 7 = 20 bytes, so 50 of them make 1000 bytes and 100 blocks.
        const auto frame = frameLengthPrefixed("topic", "payload", 7);
        stream.insert(stream.end(), frame->begin(), frame->end());
    }
    unsigned char* destination = nullptr;
    // Fatal on failure, because the copy below would otherwise write past the room offered.
    ASSERT_GE(reader.prepare(destination), stream.size());
    std::memcpy(destination, stream.data(), stream.size());
    std::size_t blocks = 0;
    for (BlockProgress p = reader.commit(stream.size()); p == BlockProgress::BlockReady; p = reader.progress()) {
        EXPECT_EQ(reader.takeBlock(), blocks % 2 == 0 ? bytes("topic") : bytes("payload"));
        ++blocks;
    }
    EXPECT_EQ(blocks, 100u);
}

// The four 0xFF bytes declare 4294967295 bytes against a maximum of 1024. Nothing may stay
// buffered after the refusal, not even the bytes already fed.
TEST(LengthPrefixedBlockReader, RefusesADeclaredLengthAboveTheMaximumBeforeReserving) {
    LengthPrefixedBlockReader reader(1024);
    bool tooLarge = false;
    EXPECT_TRUE(feedLength(reader, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'x'}, 64, &tooLarge).empty());
    EXPECT_TRUE(tooLarge);
    EXPECT_EQ(reader.buffered(), 0u);
    // The maximum itself is accepted.
    LengthPrefixedBlockReader exact(4);
    EXPECT_EQ(feedLength(exact, Bytes{0, 0, 0, 4, 1, 2, 3, 4}, 64).size(), 1u);
}

struct DelimitedCase {
    const char* name;
    std::string stream;
    std::size_t step;
    std::vector<std::string> expected;
    // Bytes still in the reader once all whole blocks are taken.
    std::size_t leftOver;
};

class DelimitedCutting : public ::testing::TestWithParam<DelimitedCase> {};

TEST_P(DelimitedCutting, CutsAfterEachDelimiter) {
    DelimitedBlockReader reader('\n', 1024);
    std::vector<Bytes> expected;
    for (const std::string& block : GetParam().expected) {
        expected.push_back(bytes(block));
    }
    EXPECT_EQ(feedDelimited(reader, bytes(GetParam().stream), GetParam().step), expected);
    EXPECT_EQ(reader.buffered(), GetParam().leftOver);
}

// In the first case "a\nb\nc" gives two blocks and leaves the one byte "c" buffered. In the last,
// the delimiter directly after another forms a block of its own, "\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, DelimitedCutting,
    ::testing::Values(DelimitedCase{"two_blocks_and_a_rest_in_one_read", "a\nb\nc", 64, {"a\n", "b\n"}, 1},
                      DelimitedCase{"topic_and_payload_keep_the_delimiter", "abc\nhi\n", 64, {"abc\n", "hi\n"}, 0},
                      DelimitedCase{"no_delimiter_stays_buffered", "abchi", 64, {}, 5},
                      DelimitedCase{"byte_by_byte", "ab\n\ncd\n", 1, {"ab\n", "\n", "cd\n"}, 0}),
    [](const ::testing::TestParamInfo<DelimitedCase>& info) { return info.param.name; });

TEST(DelimitedBlockReader, ARunWithoutDelimiterBeyondTheMaximumIsRefused) {
    DelimitedBlockReader reader('\n', 1000);
    bool tooLarge = false;
    // No single read exceeds the maximum: it takes at least two, 700 + 700 = 1400 bytes against
    // 1000, so the reader has to count across reads.
    feedDelimited(reader, Bytes(5000, 'x'), 700, &tooLarge);
    EXPECT_TRUE(tooLarge);
    // The limit is checked after a read is stored, so the buffer may exceed it by up to one read.
    EXPECT_LE(reader.buffered(), 1000u + MAX_READ_SIZE);
}

// The 220000 bytes are far more than the maximum of 1000, which applies to a block and not to the
// stream. A full read of 4096 bytes holds 372 blocks of 11 bytes and 4 bytes of the next, so a
// rest has to be carried over.
TEST(DelimitedBlockReader, MemoryStaysBoundedOverAManyBlockStream) {
    DelimitedBlockReader reader('\n', 1000);
    std::string stream;
    for (int i = 0; i < 20000; ++i) {
        stream += "0123456789\n";
    }
    EXPECT_EQ(feedDelimited(reader, bytes(stream), 4096).size(), 20000u);
    EXPECT_EQ(reader.buffered(), 0u);
}
