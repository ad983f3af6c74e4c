/*
 * Checks the plane geometry of lane lines and the arithmetic of log odds. The lane line cases
 * cover direction, vertical and zero-length lines, and distances between segments. The log odds
 * cases follow a value through conversion, range checks and updates, and show which operations
 * clamp and which do not.
 */
#include <pellin_types/LaneLine.h>
#include <pellin_types/LogOdds.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnello {
namespace pellin {
namespace {

constexpr float PI = 3.14159265358979f;

// Gives both ends the same z, so a test can lift a whole line to show that height plays no part.
LaneLine line(float x0, float y0, float x1, float y1, float z = 0.0f) {
    using P = ytl::Cart<float, frames::Ground>;
    return LaneLine(LaneLine::Segment(P(x0, y0, z), P(x1, y1, z)), 0.0f);
}

TEST(LaneLine, AngleIsTakenTowardsLargerX) {
    struct Case {
        LaneLine line;
        float angle;
    };
    // Reversing a sloped line leaves its angle alone, but a vertical one turns from pi/2 to -pi/2,
    // as equal x gives no larger side. A line of zero length gives 0.
    const std::vector<Case> cases = {
        {line(0, 0, 1, 1), PI / 4},   {line(1, 1, 0, 0), PI / 4}, {line(0, 0, 1, -1), -PI / 4},
        {line(1, -1, 0, 0), -PI / 4}, {line(0, 0, 0, 2), PI / 2}, {line(0, 2, 0, 0), -PI / 2},
        {line(3, 3, 3, 3), 0.0f},     {line(-2, 5, 4, 5), 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.line.angle(), c.angle, 1e-6f) << c.line.segment.start.x << "," << c.line.segment.start.y << " -> "
                                                    << c.line.segment.end.x << "," << c.line.segment.end.y;
    }
    // A default line has no usable end points, so its angle is NaN, and this carries through into
    // differences with valid lines.
    const LaneLine invalid;
    EXPECT_TRUE(std::isnan(invalid.angle()));
    EXPECT_TRUE(std::isnan(invalid.angleTo(line(0, 0, 1, 1))));
    EXPECT_EQ(invalid.lineValue, 0.0f);
}

TEST(LaneLine, AngleToIsWrappedDifference) {
    const LaneLine up = line(0, 0, 1, 1);
    const LaneLine down = line(0, 0, 1, -1);
    // The other angle is subtracted from this one: pi/4 - (-pi/4) = pi/2. Swapping the lines flips
    // the sign.
    EXPECT_NEAR(up.angleTo(down), PI / 2, 1e-6f);
    EXPECT_NEAR(down.angleTo(up), -PI / 2, 1e-6f);
    // pi/2 against -pi/2 differs by exactly pi, which wraps to -pi.
    EXPECT_NEAR(line(0, 0, 0, 1).angleTo(line(0, 1, 0, 0)), -PI, 1e-6f);
}

TEST(LaneLine, DistanceBetweenSegmentsInThePlane) {
    struct Case {
        LaneLine a, b;
        float distance;
    };
    // In the fourth case the nearest points are (1,0) and (4,4), which are 3 and 4 apart along the
    // axes and so 5 in distance.
    const std::vector<Case> cases = {
        {line(-1, -1, 1, 1), line(-1, 1, 1, -1), 0.0f},          // crossing
        {line(0, 0, 1, 0), line(1, 0, 2, 5), 0.0f},              // touching at an end
        {line(0, 0, 5, 0, 0.0f), line(0, 1, 5, 1, 7.0f), 1.0f},  // parallel, z ignored
        {line(0, 0, 1, 0), line(4, 4, 4, 8), 5.0f},              // end point to end point
        {line(0, 0, 10, 0), line(5, 2, 5, 9), 2.0f},             // end point onto the inside
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.a.distanceTo(c.b), c.distance, 1e-6f);
        EXPECT_NEAR(c.b.distanceTo(c.a), c.distance, 1e-6f);
    }
}

TEST(LogOdds, ProbabilitiesMapIntoTheBounds) {
    const LogOdds half = LogOdds::fromProbability(0.5f);
    // Odds of 0.5 / 0.5 are 1, whose logarithm is exactly 0.
    EXPECT_EQ(half.get(), 0.0f);
    EXPECT_EQ(half.probability(), 0.5f);
    EXPECT_EQ(LogOdds::fromProbability(1.0f).get(), LogOdds::max().get());
    EXPECT_EQ(LogOdds::fromProbability(0.0f).get(), LogOdds::min().get());
    EXPECT_NEAR(LogOdds::max().get(), 13.802318f, 1e-5f);
    // The lower probability limit is one minus the upper one, which makes the bounds mirror
    // images.
    EXPECT_EQ(LogOdds::min().get(), -LogOdds::max().get());
    EXPECT_NEAR(LogOdds::max().probability(), 0.999999f, 1e-7f);
    EXPECT_TRUE(LogOdds::min() < half && LogOdds::max() > half);

    for (const float p : {1.5f, -0.1f}) {
        try {
            LogOdds::fromProbability(p);
            ADD_FAILURE() << p;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "Probability must be in range 0.0 - 1.0 to be converted to log odds");
        }
    }
}

TEST(LogOdds, ConstructorChecksTheRange) {
    try {
        LogOdds(14.0f);
        ADD_FAILURE();
    } catch (const std::out_of_range& error) {
        // A stream prints six significant digits by default, so 13.802318 appears as 13.8023.
        EXPECT_STREQ(error.what(), "Log odds must be in range -13.8023 - 13.8023");
    }
    EXPECT_THROW(LogOdds(-14.0f), std::out_of_range);
    // The bounds themselves are accepted; only values beyond them throw.
    EXPECT_NO_THROW(LogOdds(LogOdds::max().get()));
    EXPECT_NO_THROW(LogOdds(LogOdds::min().get()));
}

TEST(LogOdds, UpdatesClampAndDecayDoesNot) {
    LogOdds value(0.0f);
    // The sum of 20 is cut to the upper bound, about 13.8.
    value.update(10.0f).update(10.0f);
    EXPECT_EQ(value.get(), LogOdds::max().get());
    value.update(-100.0f);
    EXPECT_EQ(value.get(), LogOdds::min().get());
    value.update(LogOdds(1.0f));
    // The clamped value is what is kept, so one step up starts from the lower bound and not from
    // the -86 the sum had reached.
    EXPECT_NEAR(value.get(), LogOdds::min().get() + 1.0f, 1e-5f);

    LogOdds evidence(2.0f);
    evidence.decay(0.5f);
    EXPECT_EQ(evidence.get(), 1.0f);

    LogOdds high = LogOdds::max();
    high.decay(2.0f);
    // Decay multiplies without clamping, so a factor of 2 doubles the upper bound. The next
    // update, even by 0, brings the value back into range.
    EXPECT_NEAR(high.get(), 27.6046f, 1e-3f);
    high.update(0.0f);
    EXPECT_EQ(high.get(), LogOdds::max().get());

    LogOdds probed(1.0f);
    EXPECT_THROW(probed.updateWithProbability(2.0f), std::out_of_range);
    // The failed update left the value as it was.
    EXPECT_EQ(probed.get(), 1.0f);
    probed.updateWithProbability(0.5f);
    EXPECT_EQ(probed.get(), 1.0f);
}

}  // namespace
}  // namespace pellin
}  // namespace varnello
