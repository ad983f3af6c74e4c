#include <algorithm>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include <data_recorder/IndexFileWriter.h>
#include <data_recorder/LogFileReader.h>

#include "../src/GzipMemberLocator.h"
#include "../src/GzipMembers.h"
#include "RecordingFixture.h"

using namespace varnello::data_recorder;
using namespace recording_test;

namespace {

enum class Shape { randomSizes, equalSizes };
enum class Damage {
    none,
    crcFlipped,         // a member's check sum: the full scan stops there, the headers hold
    payloadWithHeader,  // a stored payload holding a member header: the headers do not hold
    cutInLastMember,    // the file ends inside its last member
    foreignIndex,       // the index of another recording
    headerBroken,       // a member's header: both whole-file lists fail from there on
    sizeBroken,         // the size in a member's trailer: the same
};

constexpr std::size_t PACKETS = 200;
constexpr std::size_t DAMAGED = 120;  // the member that a damage hits

// Incompressible packets, so that members are of the packets' sizes; every fourth shares the stamp
// of the one before (the index then holds the last of them only).
std::vector<Packet> packets(Shape shape, std::uint64_t start, unsigned seed, bool headerInPayload) {
    std::mt19937 random(seed);
    std::vector<Packet> made;
    std::uint64_t time = start;
    for (std::size_t i = 0; i < PACKETS; ++i) {
        time += random() % 4 == 0 ? 0 : (1 + random() % 3) * MS;
        std::string bytes(shape == Shape::equalSizes ? 300 : 1 + random() % 700, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random());
        }
        if (headerInPayload && i == DAMAGED - 40) {
            bytes.resize(std::max<std::size_t>(bytes.size(), 200));
            bytes.replace(100, 10, std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
        }
        made.push_back({time, bytes});
    }
    return made;
}

std::vector<std::uint64_t> positionsOf(const TimestampOffsetMap& index) {
    std::vector<std::uint64_t> positions;
    for (const auto& entry : index) {
        positions.push_back(entry.second.offset);
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

struct Recording {
    std::wstring file;
    TimestampOffsetMap index;
    std::vector<GzipMemberStart> members;  // of the file before any damage
};

Recording recordAndDamage(const TempFolder& folder, Shape shape, Damage damage) {
    Recording made;
    made.file = record(folder, L"s", GZIP, packets(shape, T0, 3, damage == Damage::payloadWithHeader))[0];
    {
        std::ifstream in(std::filesystem::path(made.file), std::ios::binary);
        made.members = detail::scanGzipMembers(in, headerEnd(made.file));
    }
    std::vector<std::uint8_t> bytes = readBytes(made.file);
    const std::size_t member = made.members.at(DAMAGED).fileOffset;
    const std::size_t next = made.members.at(DAMAGED + 1).fileOffset;
    switch (damage) {
    case Damage::crcFlipped:
        bytes[next - 8] ^= 0x01;
        break;
    case Damage::cutInLastMember:
        bytes.resize(bytes.size() - 5);
        break;
    case Damage::foreignIndex: {
        TempFolder other;
        const auto files = record(other, L"s", GZIP, packets(shape, T0 + 17 * MS, 4, false));
        writeBytes(IndexFileWriter::yrecPathToIndexPath(made.file),
                   readBytes(IndexFileWriter::yrecPathToIndexPath(files[0])));
        break;
    }
    case Damage::headerBroken:
        bytes[member + 3] = 0x04;  // a flag the writer never sets
        break;
    case Damage::sizeBroken:
        bytes[member - 3] ^= 0x01;
        break;
    case Damage::none:
    case Damage::payloadWithHeader:
        break;
    }
    writeBytes(made.file, bytes);
    LogFileReader reader(made.file, 1);
    reader.init(true);
    made.index = reader.timeIndex();
    return made;
}

}  // namespace

// The member a probe finds for an indexed position is the one the whole-file lists give (the
// headers when they hold every indexed position, else the inflating scan), asked in random order
// of one locator (which then reuses what it found) and of fresh ones. On an intact file every
// position is found by probing. Where a member's header or size is damaged, the whole-file lists
// end there; probing still finds the members after it, at their true offsets.
TEST(GzipMemberLocatorTest, FindsTheMembersTheWholeFileListsGive) {
    struct Case {
        const char* name;
        Shape shape;
        Damage damage;
    };
    const Case cases[] = {
        {"intact, sizes vary", Shape::randomSizes, Damage::none},
        {"intact, sizes equal", Shape::equalSizes, Damage::none},
        {"a check sum flipped", Shape::randomSizes, Damage::crcFlipped},
        {"a payload holding a member header", Shape::randomSizes, Damage::payloadWithHeader},
        {"cut in the last member", Shape::equalSizes, Damage::cutInLastMember},
        {"the index of another recording, sizes vary", Shape::randomSizes, Damage::foreignIndex},
        {"the index of another recording, sizes equal", Shape::equalSizes, Damage::foreignIndex},
        {"a member header broken", Shape::equalSizes, Damage::headerBroken},
        {"a member size broken", Shape::randomSizes, Damage::sizeBroken},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const Recording made = recordAndDamage(folder, c.shape, c.damage);
        std::vector<std::uint64_t> positions = positionsOf(made.index);
        std::ifstream in(std::filesystem::path(made.file), std::ios::binary);
        const std::vector<GzipMemberStart> listed = detail::memberStarts(in, headerEnd(made.file), positions);
        const bool chainBroken = c.damage == Damage::headerBroken || c.damage == Damage::sizeBroken;
        std::shuffle(positions.begin(), positions.end(), std::mt19937(9));
        detail::GzipMemberLocator reused(made.file, headerEnd(made.file), 0);
        std::size_t found = 0;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const std::uint64_t position = positions[i];
            if (position == 0) {
                continue;
            }
            const std::optional<std::uint64_t> probed = reused.find(position, made.index, 0);
            found += probed.has_value();
            const bool pastDamage = chainBroken && position > made.members[DAMAGED].decompressed;
            const std::optional<std::uint64_t> expected =
                pastDamage ? detail::memberAt(made.members, position) : detail::memberAt(listed, position);
            if (probed) {
                EXPECT_EQ(probed, expected) << c.name << ", position " << position;
            }
            if (i % 16 == 0) {
                const std::optional<std::uint64_t> fresh =
                    detail::GzipMemberLocator(made.file, headerEnd(made.file), 0).find(position, made.index, 0);
                if (fresh) {
                    EXPECT_EQ(fresh, expected) << c.name << ", fresh, position " << position;
                }
            }
        }
        if (c.damage == Damage::none) {
            EXPECT_EQ(found + 1, positions.size()) << c.name;
        }
        if (c.damage == Damage::foreignIndex) {
            EXPECT_EQ(found, 0U) << c.name;
        }
    }
}

// A seek through the reader lands where the whole-file lists put it, in a file long enough for
// the probes to bisect, with the default window.
TEST(GzipMemberLocatorTest, ReaderSeeksEqualReadingFromTheStart) {
    TempFolder folder;
    std::vector<Packet> all;
    for (unsigned part = 0; part < 5; ++part) {
        const std::vector<Packet> more = packets(Shape::randomSizes, T0 + part * 10 * SECOND, 20 + part, false);
        all.insert(all.end(), more.begin(), more.end());
    }
    const auto files = record(folder, L"s", GZIP, all);
    ASSERT_EQ(files.size(), 1U);
    ASSERT_GT(std::filesystem::file_size(std::filesystem::path(files[0])),
              4 * detail::GzipMemberLocator::DEFAULT_WINDOW);
    for (Packet& packet : all) {
        packet.time = packet.time / 1000 * 1000;
    }
    LogFileReader reader(files[0], 1);
    reader.init(true);
    std::mt19937 random(2);
    for (int seek = 0; seek < 40; ++seek) {
        const std::size_t at = random() % all.size();
        std::size_t first = at;
        while (first + 1 < all.size() && all[first + 1].time == all[first].time) {
            ++first;  // the index holds the last record of a stamp
        }
        reader.setTime(all[at].time);
        ASSERT_EQ(readAll(reader), std::vector<Packet>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()))
            << "seek " << seek << " to record " << at;
    }
}
