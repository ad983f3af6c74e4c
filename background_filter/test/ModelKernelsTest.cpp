/*
 * Holds fast kernels from the detail namespace to plain reference arithmetic. Each test feeds a
 * kernel small inputs built around awkward values such as NaN, infinities, denormals and bin
 * edges, then compares the result with a scalar form, either a helper function here or an
 * expression inside the test. Where a kernel works on several elements at once, the run length and
 * the position of the awkward element vary too, so that grouped code and leftover elements both
 * meet it. The cases are independent and share only the small builders and constants.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <background_filter/BinIndex.h>

#include "../src/IndexPoints.h"
#include "../src/LowerBins.h"
#include "../src/PlainRingPass.h"
#include "../src/RisingBins.h"
#include "TestClouds.h"

// The model update's kernels against the plain definitions they stand for, bit for bit: the
// branchless lowering step on runs of every length up to ten, the two-lane indices in either lane
// and in the tail, the float form of the near-range test, the test whether a ring's bins rise.

namespace varnello {
namespace testing {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// The intensity is a fixed nonzero value that the expected results carry over unchanged, since a
// lowering step is to touch the probability and the count alone.
Bin bin(float probability, std::uint16_t count, bool raisedFlag = false) {
    Bin b;
    b.backgroundProbability = probability;
    b.localIntensity = 37.5f;
    b.foregroundCount = count;
    b.raisedThisFrame = raisedFlag ? 1 : 0;
    return b;
}

struct LoweringCase {
    const char* name;
    Bin bin;
    float step;
};

// The expected bin is worked out once per case and must then appear at each position of each run.
// The order of the comparison matters for the special values: NaN < 0 and -0.0 < 0 are both false,
// so those two pass through unchanged, while 0.004 - 0.01 is negative and becomes 0. With count
// 0xFFFF the sum 65536 is cut back to 0 and must not spill into the raised flag. The denormal case
// takes 5 smallest units down to 4, which arithmetic that flushes denormals to zero would lose.
TEST(LowerBinRun, EachBinTakesTheScalarStepWhereverItLiesInTheRun) {
    const std::vector<LoweringCase> cases = {
        {"plain", bin(0.75f, 3), 0.01f},
        {"reachesZero", bin(0.01f, 7), 0.01f},
        {"heldAtZero", bin(0.004f, 1), 0.01f},
        {"alreadyZero", bin(0.0f, 2), 0.01f},
        {"negativeZeroStays", bin(-0.0f, 0), 0.0f},
        {"nanStays", bin(NaN, 4), 0.01f},
        {"denormal", bin(FLT_TRUE_MIN * 5, 0), FLT_TRUE_MIN},
        {"countWrapsKeepingTheFlags", bin(0.9f, 0xFFFF, true), 0.25f},
        {"infiniteStep", bin(1.0f, 9), INF},
    };
    for (const LoweringCase& c : cases) {
        Bin expected = c.bin;
        const float lowered = expected.backgroundProbability - c.step;
        expected.backgroundProbability = lowered < 0.0f ? 0.0f : lowered;
        expected.foregroundCount = static_cast<std::uint16_t>(expected.foregroundCount + 1);
        // Length 0 is included: the vector then holds just the two guards, and the kernel must
        // write nothing.
        for (std::int32_t count = 0; count <= 9; ++count) {
            // A guard bin on each side, which the run must leave as it is.
            std::vector<Bin> bins(static_cast<std::size_t>(count) + 2, c.bin);
            detail::lowerBinRun(bins.data() + 1, count, c.step);
            EXPECT_TRUE(sameBin(bins.front(), c.bin)) << c.name << " run of " << count;
            EXPECT_TRUE(sameBin(bins.back(), c.bin)) << c.name << " run of " << count;
            for (std::int32_t j = 1; j <= count; ++j) {
                EXPECT_TRUE(sameBin(bins[static_cast<std::size_t>(j)], expected))
                    << c.name << ": bin " << j - 1 << " of a run of " << count;
            }
        }
    }
}

struct IndexCase {
    const char* name;
    float theta;
    float range;
};

// The scalar forms of the model's indices, as the model defines them.
std::int32_t expectedBin(float theta, const detail::IndexScales& s) {
    // The sum and the division are done in double, because rounding to float first could move an
    // angle near an edge into the next bin. With 5000 bins of about 0.00125664, an angle of 0.3
    // gives 2500 + 238.73, truncated to bin 2738.
    const double shifted = static_cast<double>(theta) + bin_index::PI;
    return bin_index::foldUpperEdge(bin_index::truncateToInt32(shifted / s.angularBinWidth), s.numAngularBins);
}

// Both conditions are negated so that NaN, for which each comparison is false, ends up at 0
// together with negative ranges and ranges at or beyond the limit. Inside the limit the result is
// a fractional bin position: 4.25 of 10 over ten bins stays 4.25, so the whole part is the bin and
// the rest the place within it.
float expectedCoordinate(float range, const detail::IndexScales& s) {
    if (!(range >= 0.0f) || !(static_cast<double>(range) < s.maxBinDistance)) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(range) / s.maxBinDistance * s.numDistanceBins);
}

// Counts one to five give whole pairs as well as an odd point left over, and the lane loop puts
// the awkward point at each column in turn. The columns around it are checked too, so an infinity
// or NaN in one lane must not disturb the result of the other.
TEST(IndexPoints, EachPointGetsTheScalarBinAndCoordinateInEitherLane) {
    const detail::IndexScales scales{static_cast<double>(bin_index::angularBinWidth(5000)), 10.0, 10.0, 5000};
    const float width = bin_index::angularBinWidth(5000);
    const std::vector<IndexCase> cases = {
        {"plain", 0.3f, 4.25f},
        {"lowerEnd", -FloatPi, 0.0f},
        {"upperEndFoldsIntoTheLastBin", FloatPi, 9.999999f},
        {"onABinEdge", -FloatPi + 17 * width, 5.5f},
        {"atMaxBinDistance", 1.0f, 10.0f},
        {"beyondMaxBinDistance", 1.0f, 10.5f},
        {"infiniteRange", 1.0f, INF},
        {"negativeRange", 1.0f, -1.0f},
        {"missingReturn", 1.0f, NaN},
        {"nanAngle", NaN, 3.0f},
        {"infiniteAngle", -INF, 3.0f},
        {"hugeAngle", 4e9f, 3.0f},
    };
    for (std::size_t count = 1; count <= 5; ++count) {
        for (std::size_t lane = 0; lane < count; ++lane) {
            for (const IndexCase& c : cases) {
                // The case at one column among plain points, so that it meets either lane.
                std::vector<Polar> points(count, Polar(2.0f, 0.1f, 0.0f));
                // Polar takes the range before the angle, the reverse of the order in IndexCase.
                points[lane] = Polar(c.range, c.theta, 0.0f);
                // Both outputs start at 7, a value that no expected bin or coordinate here has, so
                // an element the kernel fails to write shows up as a mismatch.
                std::vector<std::int32_t> angular(count, 7);
                std::vector<float> distance(count, 7.0f);
                detail::indexPoints(points.data(), count, scales, angular.data(), distance.data());
                for (std::size_t k = 0; k < count; ++k) {
                    EXPECT_EQ(angular[k], expectedBin(points[k].horizontalAngle, scales))
                        << c.name << " at " << lane << " of " << count << ", column " << k;
                    const float x = expectedCoordinate(points[k].range, scales);
                    // Compared as bytes, since == would accept -0.0 where the reference gives 0.0.
                    EXPECT_EQ(std::memcmp(&distance[k], &x, sizeof(float)), 0)
                        << c.name << " at " << lane << " of " << count << ", column " << k << ": " << distance[k];
                }
            }
        }
    }
}

// The return value tells the caller that at least one angle lies where a whole turn may have to be
// taken off. One vector is reused and its single odd point is overwritten step by step: a plain
// angle and NaN must give false, while 3π, which would be position 720 of 360, and minus infinity
// must give true. Moving that point through the lanes shows that one lane alone is enough to raise
// the answer.
TEST(IndexPoints, SaysWhenAnAngleNeedsTheReductionByATurn) {
    const detail::IndexScales scales{static_cast<double>(bin_index::angularBinWidth(360)), 10.0, 10.0, 360};
    for (std::size_t count = 1; count <= 4; ++count) {
        for (std::size_t lane = 0; lane < count; ++lane) {
            std::vector<Polar> points(count, Polar(2.0f, 0.5f, 0.0f));
            std::vector<std::int32_t> angular(count);
            std::vector<float> distance(count);
            EXPECT_FALSE(detail::indexPoints(points.data(), count, scales, angular.data(), distance.data()));
            points[lane].horizontalAngle = NaN;  // no reduction changes a NaN
            EXPECT_FALSE(detail::indexPoints(points.data(), count, scales, angular.data(), distance.data()));
            points[lane].horizontalAngle = 3.0f * FloatPi;
            EXPECT_TRUE(detail::indexPoints(points.data(), count, scales, angular.data(), distance.data()))
                << lane << " of " << count;
            points[lane].horizontalAngle = -INF;
            EXPECT_TRUE(detail::indexPoints(points.data(), count, scales, angular.data(), distance.data()))
                << lane << " of " << count;
        }
    }
}

// range < nearLimit(m) stands for double(range) < m: every float a few steps around m, the
// limits of the float range and NaN, for limits that are floats, lie between floats, lie below
// the normal floats or beyond the largest.
TEST(NearLimit, TheFloatTestAgreesWithTheDoubleOne) {
    // Rounding the limit to the nearest float is not enough. For the double just above 10 the
    // nearest float is 10.0f, yet 10.0f itself lies below the limit and must pass, so the float
    // limit has to be the next float up. For 0.1 the nearest float is already slightly above the
    // double, and it must fail. For 3.5e38 even FLT_MAX must pass while infinity must not, which
    // leaves infinity as the float limit.
    const std::vector<double> limits = {10.0,
                                        90.0,
                                        0.1,
                                        1.0 / 3.0,
                                        std::nextafter(10.0, 0.0),
                                        std::nextafter(10.0, 11.0),
                                        1e-40,
                                        static_cast<double>(FLT_MAX),
                                        3.5e38,
                                        1e300};
    for (const double m : limits) {
        const float limit = detail::nearLimit(m);
        std::vector<float> ranges = {0.0f, -0.0f, FLT_TRUE_MIN, FLT_MAX, INF, -INF, NaN};
        // Limits from FLT_MAX upwards start at FLT_MAX, because converting a double outside the
        // float range is not defined.
        float r = m < static_cast<double>(FLT_MAX) ? static_cast<float>(m) : FLT_MAX;
        // Three steps down followed by seven samples going up cover the rounded limit and three
        // floats on either side. Starting from FLT_MAX, the upward steps reach infinity and stay
        // there.
        for (int k = 0; k < 3; ++k) {
            r = std::nextafter(r, 0.0f);
        }
        for (int k = 0; k < 7; ++k, r = std::nextafter(r, INF)) {
            ranges.push_back(r);
        }
        for (const float range : ranges) {
            EXPECT_EQ(range < limit, static_cast<double>(range) < m) << "limit " << m << ", range " << range;
        }
    }
}

// The definition risingFrom stands for: the bins of the columns that read one, in column order,
// all in [0, A), rising strictly but for at most one fall, and then the last below the first.
std::size_t expectedRisingFrom(const std::vector<std::int32_t>& angular, const std::vector<bool>& reads,
                               std::int32_t numA) {
    std::vector<std::size_t> readers;
    // Columns that read no bin are dropped before anything is compared, so whatever value they
    // hold, even one out of range, has no say in the result.
    for (std::size_t c = 0; c < angular.size(); ++c) {
        if (reads[c]) {
            readers.push_back(c);
        }
    }
    std::size_t falls = 0;
    std::size_t fallColumn = 0;
    for (std::size_t k = 0; k < readers.size(); ++k) {
        const std::int32_t a = angular[readers[k]];
        if (a < 0 || a >= numA) {
            return detail::NOT_RISING;
        }
        // An equal neighbour counts as a fall. If that is the only one, as in {1, 2, 2, 3}, the
        // last bin cannot be below the first, so the ring is refused; a ring that is accepted
        // therefore has no bin twice.
        if (k > 0 && a <= angular[readers[k - 1]]) {
            ++falls;
            fallColumn = readers[k];
        }
    }
    // This also answers for a ring without readers, so front() and back() below are reached only
    // with at least two of them.
    if (falls == 0) {
        return 0;
    }
    // For {6, 8, 0, 2, 5} the single fall is at column 2 and 5 < 6, so the answer is 2. For {6, 8,
    // 1, 6} the last bin meets the first again and the ring is not rising.
    const bool wraps = falls == 1 && angular[readers.back()] < angular[readers.front()];
    return wraps ? fallColumn : detail::NOT_RISING;
}

struct RisingCase {
    const char* name;
    std::vector<std::int32_t> angular;
    std::vector<bool> reads;  // empty: every column reads its bin
};

TEST(RisingFrom, TellsTheColumnFromWhichTheBinsRiseAsTheirDefinitionDoes) {
    constexpr std::int32_t A = 10;
    constexpr std::int32_t BAD = INT32_MIN;
    // The gap cases pin down which column is reported: the first reader after the fall, not the
    // column where the raw values drop. In {6, 8, 9, 1, 2} with columns 2 and 3 silent, that is
    // column 4. The ten-column cases put falls into different groups of compared neighbours, so
    // counts from separate groups have to be added up: {5, 6, 7, 2, 3, 4, 8, 9, 0, 1} falls once
    // in each group of four and must be refused.
    const std::vector<RisingCase> cases = {
        {"noColumns", {}, {}},
        {"noneReads", {3, 1, 2}, {false, false, false}},
        {"oneReads", {4, 9, 1}, {false, true, false}},
        {"risesFromTheFirst", {0, 2, 3, 9}, {}},
        {"wrapsOnce", {6, 8, 0, 2, 5}, {}},
        {"wrapsOnceOntoTheFirstBin", {6, 8, 1, 6}, {}},
        {"wrapsButEndsAboveTheFirst", {6, 8, 1, 7}, {}},
        {"fallsTwice", {1, 5, 2, 6, 3}, {}},
        {"aBinRepeated", {1, 2, 2, 3}, {}},
        {"aGapAtTheFall", {6, 8, 3, 0, 2}, {true, true, false, true, true}},
        {"gapsBeforeTheFall", {6, 8, 9, 1, 2}, {true, true, false, false, true}},
        {"aGapHidesAFall", {1, 5, 3, 7}, {true, true, false, true}},
        {"theFirstBad", {BAD, 1, 2}, {}},
        {"aBadBinAfterTheFall", {5, 7, BAD, 1}, {}},
        {"aBadBinOnAGap", {1, BAD, 3}, {true, false, true}},
        {"theLastBeyondTheBins", {1, 2, A}, {}},
        {"beyondTheBinsBeforeTheFall", {5, A, 1, 2}, {}},
        {"beyondTheBinsBeforeAGapAtTheFall", {5, A + 3, 4, 1, 2}, {true, true, false, true, true}},
        {"belowZeroAfterTheFall", {5, 7, -1, 2}, {}},
        // Ten columns: four neighbours compared at a time twice, then one alone.
        {"tenRiseFromTheFirst", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
        {"tenWrapInTheSecondFour", {4, 5, 6, 7, 8, 9, 0, 1, 2, 3}, {}},
        {"tenWrapAtTheLast", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {}},
        {"tenWrapAtTheSecond", {9, 0, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"tenWrapButEndAboveTheFirst", {3, 4, 5, 6, 7, 8, 9, 0, 1, 4}, {}},
        {"tenFallTwiceInOneFour", {3, 4, 1, 2, 0, 5, 6, 7, 8, 9}, {}},
        {"tenFallOnceInEachFour", {5, 6, 7, 2, 3, 4, 8, 9, 0, 1}, {}},
        {"tenWrapAtAGap",
         {4, 5, 6, 7, 8, 9, 0, 1, 2, 3},
         {true, true, true, true, true, true, false, false, true, true}},
        {"tenReadOnlyAfterTheWrap",
         {4, 5, 6, 7, 8, 9, 0, 1, 2, 3},
         {false, false, false, false, false, false, true, true, true, false}},
        {"tenReadOnlyBeforeTheWrap",
         {4, 5, 6, 7, 8, 9, 0, 1, 2, 3},
         {false, true, true, true, true, true, false, false, false, false}},
        {"tenReadBeforeTheWrapAndAtTheEnd",
         {4, 5, 6, 7, 8, 9, 0, 1, 2, 3},
         {false, true, false, false, false, false, false, false, false, true}},
        {"tenWithABadBinOnAGap",
         {4, 5, BAD, 7, 8, 9, 0, 1, 2, 3},
         {true, true, false, true, true, true, true, true, true, true}},
        {"tenBeyondTheBinsOnAGapBeforeTheWrap",
         {2, 3, 4, 5, 6, 7, 8, A, 0, 1},
         {true, true, true, true, true, true, true, false, true, true}},
        {"tenBeyondTheBinsBeforeTheWrap", {2, 3, 4, 5, 6, 7, 8, A, 0, 1}, {}},
        {"tenBelowZeroAfterTheWrap", {4, 5, 6, 7, 8, 9, -1, 1, 2, 3}, {}},
        {"tenRepeatABinOnAGap",
         {0, 1, 2, 2, 3, 4, 5, 6, 7, 8},
         {true, true, false, true, true, true, true, true, true, true}},
    };
    for (const RisingCase& c : cases) {
        const std::vector<bool> reads = c.reads.empty() ? std::vector<bool>(c.angular.size(), true) : c.reads;
        const auto readsBin = [&reads](std::size_t column) { return static_cast<bool>(reads[column]); };
        EXPECT_EQ(detail::risingFrom(c.angular.data(), c.angular.size(), A, readsBin),
                  expectedRisingFrom(c.angular, reads, A))
            << c.name;
    }
}

}  // namespace
}  // namespace testing
}  // namespace varnello
