/*
 * Runs a model that is grown midway and one built at full size side by side on the same generated
 * clouds, and requires equal labels on every frame and equal contents at the growth and at the
 * end. The clouds depend only on row, column and frame number, so every run sees the same input.
 * The remaining tests cover the memory helpers: which address ranges take huge-page advice, and
 * that a column reserved through them stores values normally.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <background_filter/ProbabilisticBackgroundModel.h>

#include "../src/LargeColumns.h"
#include "TestClouds.h"

// The model's growth to the rings of a larger cloud, and the huge-page advice its large columns
// take: a grown model is the model built at that size, fed the same clouds.

namespace varnello {
namespace testing {
namespace {

using Model = ProbabilisticBackgroundModel;
constexpr std::size_t ALL_RINGS = 4;
constexpr std::size_t COLUMNS = 600;

// Wide enough that a model of a few rings spans several huge pages (1200 × 90 × 12 bytes a ring).
ProbabilisticFilterSettings growthSettings(bool missingAsFreeSpace) {
    ProbabilisticFilterSettings s;
    s.numAngularBins = 1200;
    s.maxBinDistance = 90.0;
    s.timeUntilBackground = 0.5f;
    s.timeUntilForeground = 0.7f;
    // One flag switches the three settings about missing returns together, so the cases run with
    // all of them or none.
    s.useNanAsUnobstructed = missingAsFreeSpace;
    s.consecutiveNanCountNeeded = 2;
    s.countTowardsFarthestSeen = missingAsFreeSpace;
    s.certaintyBeforeIgnoringNaNs = missingAsFreeSpace ? 0.6f : 1.0f;
    return s;
}

// rows × COLUMNS points whose ranges and missing returns change with the frame and the ring.
PolarCloud growthCloud(std::size_t rows, std::int64_t frame) {
    const auto f = static_cast<std::size_t>(frame);
    return polarCloud(rows, COLUMNS, [f](std::size_t r, std::size_t c) {
        const double w = 2 * M_PI / static_cast<double>(COLUMNS);
        // The gaps move from frame to frame: on ring 0, frame 0 misses columns 0, 13, 26 and so
        // on, frame 1 misses 11, 24 and so on.
        const bool missing = (c * 7 + r * 3 + f) % 13 == 0;
        // Ranges run from 1.3 to 80.3, below the maximum distance of 90. The integer division f /
        // 4 holds a point's range for four frames before it shifts: row 1, column 2, frame 8 gives
        // 6 + 5 + 2 = 13, so 14.3.
        const float range = missing ? NaN : 1.3f + static_cast<float>((c * 3 + r * 5 + f / 4) % 80);
        return Polar(range, static_cast<float>(-M_PI + (static_cast<double>(c) + 0.5) * w),
                     0.05f * static_cast<float>(r));
    });
}

// Does one frame's model work as the filter does, but with a fixed rate of 10 and no excluded
// region, so that the result depends only on the model, the cloud and the frame number.
std::vector<PC> pass(Model& model, const PolarCloud& cloud, std::int64_t frame) {
    const auto& dim = static_cast<const ytl::Dim<2, 0>&>(cloud);
    const Model::Cloud view{cloud.getSlice<Polar>().cbegin(), cloud.getSlice<Intensity>().cbegin(), dim.size(1),
                            dim.size(0)};
    std::vector<PC> labels(cloud.size(), PC::foreground());
    model.updateAndClassify(view, frame, ProbabilitySteps::compute(10.0f, model.settings()), nullptr, labels.data());
    return labels;
}

// The first element at which the two models differ, or -1.
std::int64_t firstDifference(const Model& a, const Model& b) {
    // Models of different sizes count as differing at element 0, which keeps the loop below within
    // both.
    if (a.bins().size() != b.bins().size()) {
        return 0;
    }
    for (std::size_t i = 0; i < a.bins().size(); ++i) {
        if (!sameBin(a.bins()[i], b.bins()[i])) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

TEST(ProbabilisticModelGrowthTest, AGrownModelIsTheModelBuiltAtThatSize) {
    struct Case {
        const char* name;
        std::size_t rings;        // before the growth
        std::int64_t learnt;      // clouds of that many rows before it
        bool missingAsFreeSpace;  // with the per-ray arrays of missing returns
    };
    // The cases cover growth before any cloud was learnt, growth after learning with and without
    // the arrays for missing returns, and growth from a single ring.
    const std::vector<Case> cases = {
        {"freshModel", 2, 0, false},
        {"learntTwoRings", 2, 12, false},
        {"learntWithTheRayArrays", 2, 12, true},
        {"oneRingToFour", 1, 6, true},
    };
    for (const Case& c : cases) {
        const ProbabilisticFilterSettings s = growthSettings(c.missingAsFreeSpace);
        Model grown(s, c.rings, nullptr);
        Model built(s, ALL_RINGS, nullptr);
        std::int64_t frame = 0;
        for (; frame < c.learnt; ++frame) {
            const PolarCloud cloud = growthCloud(c.rings, frame);
            // The larger model gets the same small clouds, so its unused rings must not influence
            // the labels.
            ASSERT_EQ(pass(grown, cloud, frame), pass(built, cloud, frame)) << c.name << " frame " << frame;
        }
        grown.grow(ALL_RINGS);
        EXPECT_EQ(grown.rings(), ALL_RINGS) << c.name;
        EXPECT_TRUE(grown.dimensions() == built.dimensions()) << c.name;
        // Compares all rings, so those added by the growth must equal the ones the larger model
        // had from the start but never saw a point for.
        EXPECT_EQ(firstDifference(grown, built), -1) << c.name;
        EXPECT_EQ(grown.consecutiveNanCounts(), built.consecutiveNanCounts()) << c.name;
        EXPECT_EQ(grown.ignoreNanRays(), built.ignoreNanRays()) << c.name;
        EXPECT_EQ(grown.farthestSeenBins(), built.farthestSeenBins()) << c.name;
        EXPECT_EQ(grown.memoryBytes(), built.memoryBytes()) << c.name;
        // The end is fixed before the loop because frame itself advances: after 12 learnt clouds
        // this runs frames 12 to 17. Going on with the numbering gives both models the same frame
        // sequence.
        for (const std::int64_t end = frame + 6; frame < end; ++frame) {
            const PolarCloud cloud = growthCloud(ALL_RINGS, frame);
            ASSERT_EQ(pass(grown, cloud, frame), pass(built, cloud, frame)) << c.name << " frame " << frame;
        }
        EXPECT_EQ(firstDifference(grown, built), -1) << c.name << " after the larger clouds";
        EXPECT_EQ(grown.consecutiveNanCounts(), built.consecutiveNanCounts()) << c.name;
        EXPECT_EQ(grown.farthestSeenBins(), built.farthestSeenBins()) << c.name;
    }
}

// Where the kernel does not offer this file, the advice is expected to be refused for every range.
bool kernelHasTransparentHugePages() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

TEST(ProbabilisticModelGrowthTest, HugePageAdviceCoversOnlyWholeHugePagesInsideTheRange) {
    constexpr std::size_t PAGE = detail::HUGE_PAGE_BYTES;
    // The block starts on a huge-page boundary, so the offsets in the cases decide exactly which
    // whole pages lie inside.
    void* block = std::aligned_alloc(PAGE, 3 * PAGE);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<unsigned char*>(block);
    struct Case {
        const char* name;
        const void* begin;
        std::size_t size;
        bool advised;
    };
    // From bytes + 1, a length of PAGE ends one byte into the second page and holds no whole page,
    // while 2 * PAGE holds the second one completely. In the last case begin plus size wraps round
    // to PAGE - 1, so the range must be refused; the test never reads through that pointer.
    const std::vector<Case> cases = {
        {"threeWholePages", bytes, 3 * PAGE, true},
        {"lessThanAPage", bytes, PAGE - 1, false},
        {"aPageLongButStraddling", bytes + 1, PAGE, false},
        {"oneWholePageInside", bytes + 1, 2 * PAGE, true},
        {"endPastTheAddressSpace", reinterpret_cast<const void*>(UINTPTR_MAX - PAGE), 2 * PAGE, false},
    };
    const bool available = kernelHasTransparentHugePages();
    for (const Case& c : cases) {
        EXPECT_EQ(detail::adviseHugePages(c.begin, c.size), c.advised && available) << c.name;
    }
    std::free(block);
}

// The model's own columns, advised as they are reserved, hold the same values as before.
TEST(ProbabilisticModelGrowthTest, ALargeReservedColumnHoldsWhatIsWrittenIntoIt) {
    ytl::Slice<Bin> column;
    const std::size_t count = 3 * detail::HUGE_PAGE_BYTES / sizeof(Bin);
    detail::reserveLargeColumn(column, count);
    // Reserving must not create elements; the resize below does that and fills them with default
    // bins.
    EXPECT_EQ(column.size(), 0u);
    column.resize(count, Bin());
    ASSERT_EQ(column.size(), count);
    EXPECT_TRUE(sameBin(column[0], Bin()));
    // The last element lies at the far end of the three pages' worth, so the whole reserved length
    // is in use.
    EXPECT_TRUE(sameBin(column[count - 1], Bin()));
}

}  // namespace
}  // namespace testing
}  // namespace varnello
