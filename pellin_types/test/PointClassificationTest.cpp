/*
 * Checks point labels as plain sets of bits in a 32-bit word. The factories give one bit each, and
 * adding or removing labels sets or clears bits without regard to which labels make sense
 * together. Validity depends on the invalid bit alone, and overlap needs just one common bit.
 */
#include <pellin_types/PointClassification.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace varnello {
namespace pellin {
namespace {

using Flags = PointClassification::Classification;

TEST(PointClassification, FactoriesHoldExactlyTheirBit) {
    struct Case {
        PointClassification label;
        std::uint32_t bits;
    };
    // The values are successive powers of two, so labels can be combined without disturbing each
    // other. A default label is unknown, with bit value 2, and counts as valid.
    const std::vector<Case> cases = {
        {PointClassification::invalid(), 1},
        {PointClassification::createInvalid(), 1},
        {PointClassification::unknown(), 2},
        {PointClassification::ignore(), 4},
        {PointClassification::ground(), 8},
        {PointClassification::nonground(), 16},
        {PointClassification::included(), 32},
        {PointClassification::excluded(), 64},
        {PointClassification::background(), 128},
        {PointClassification::foreground(), 256},
        {PointClassification(), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.label.bits(), c.bits);
        EXPECT_EQ(c.label.isInvalid(), c.bits == 1) << c.bits;
        EXPECT_NE(c.label.isValid(), c.label.isInvalid());
    }
    EXPECT_EQ(PointClassification(), PointClassification::unknown());
}

TEST(PointClassification, AddAndRemoveCombineBitsWithoutNormalising) {
    PointClassification label = PointClassification::invalid();
    // Gives 1 + 256 = 257. The label stays invalid since that bit is still set, yet it no longer
    // equals the plain invalid label.
    label.add(PointClassification::foreground());
    EXPECT_TRUE(label.isInvalid());
    EXPECT_NE(label, PointClassification::invalid());
    EXPECT_EQ(label.bits(), 257u);

    PointClassification before = label;
    label.remove(PointClassification::background());  // not set: no change
    EXPECT_EQ(label, before);

    // Clearing 1 from 257 leaves 256, exactly the foreground label.
    label.remove(PointClassification::invalid());
    EXPECT_TRUE(label.isValid());
    EXPECT_EQ(label, PointClassification::foreground());

    // Any 32-bit value may be stored unchanged.
    PointClassification odd(static_cast<Flags>(0xFFFF0000u));
    EXPECT_EQ(odd.bits(), 0xFFFF0000u);
    // Valid even though no named flag is set, because only the lowest bit is looked at.
    EXPECT_TRUE(odd.isValid());
}

TEST(PointClassification, OverlapsIsIntersectionNotSubset) {
    // Holds 256 + 64 = 320, so it shares a bit with either label without being equal to it.
    const PointClassification both(Flags::Foreground | Flags::Excluded);
    // No bits at all, so it overlaps nothing, not even itself.
    const PointClassification zero(static_cast<Flags>(0));
    struct Case {
        PointClassification a, b;
        bool overlaps;
    };
    const std::vector<Case> cases = {
        {both, PointClassification::foreground(), true},
        {both, PointClassification::excluded(), true},
        {PointClassification::background(), PointClassification::foreground(), false},
        {both, zero, false},
        {zero, zero, false},
        {PointClassification::invalid(), PointClassification::invalid(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.overlaps(c.b), c.overlaps) << c.a.bits() << " vs " << c.b.bits();
        // Overlap has to give the same answer with the sides swapped.
        EXPECT_EQ(c.b.overlaps(c.a), c.overlaps);
    }
    EXPECT_NE(both, PointClassification::foreground());
}

TEST(PointClassification, FlagOperatorsWorkOnAllThirtyTwoBits) {
    // Flipping 256, or 0x100, sets all the other 31 bits, including those without a name.
    EXPECT_EQ(static_cast<std::uint32_t>(~Flags::Foreground), 0xFFFFFEFFu);
    // 8 + 16 = 24; masking with 8 then gives back the ground bit alone.
    EXPECT_EQ(static_cast<std::uint32_t>(Flags::Ground | Flags::Nonground), 24u);
    EXPECT_EQ(static_cast<std::uint32_t>((Flags::Ground | Flags::Nonground) & Flags::Ground), 8u);
    EXPECT_EQ(static_cast<std::uint32_t>(Flags::Ground & Flags::Nonground), 0u);
    static_assert(sizeof(PointClassification) == 4, "one 32-bit word per point");
}

}  // namespace
}  // namespace pellin
}  // namespace varnello
