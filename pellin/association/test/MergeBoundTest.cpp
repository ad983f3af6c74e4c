/*
 * Checks how points are measured against a box in the box's own axes, and when a further cluster
 * may still join a first one. Every test starts from one fixed 4 m by 2 m box and changes only its
 * heading, position or missing fields. The joining test follows the full path: both clusters are
 * measured in the same box, the first is turned into a starting footprint, the further one is
 * united with it, and the result is tested for size. Other tests cover thin clusters, the choice
 * of frame from two headings, and states lacking a box.
 */
#include <pellin/association/MergeBound.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace varnello::pellin::modules {
namespace {

// A box at (10, -5), 4 m by 2 m.
core::State mergeTestBox(float heading) {
    core::State state;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(10.0f, -5.0f, 0.75f), Eigen::Matrix3f::Zero()};
    state.heading = Gaussian<float, 1>{heading, 0.0f};
    state.dimensions = core::Dimensions<float, frames::Trackable>(4.0f, 2.0f, 1.5f);
    return state;
}

TEST(MergeBound, FootprintsInTheBoxFrame) {
    // At a quarter turn the along axis points to +y and the across axis to -x. So (10, -3), 2 m up
    // in y from the centre, gives along 2, and (11, -5), 1 m out in x, gives across -1.
    const float across = static_cast<float>(M_PI / 2);
    struct Case {
        const char* name;
        float heading;
        std::vector<Eigen::Vector2f> points;
        float alongMin, alongMax, acrossMin, acrossMax;
    };
    const std::vector<Case> cases = {
        {"along x", 0.0f, {{11.0f, -4.5f}, {8.0f, -5.5f}}, -2.0f, 1.0f, -0.5f, 0.5f},
        {"turned: along is y, across is minus x", across, {{10.0f, -3.0f}, {11.0f, -5.0f}}, 0.0f, 2.0f, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const auto f = footprintIn(mergeTestBox(c.heading), c.points, 0.25f);
        // A fatal assertion, because the lines below dereference the result.
        ASSERT_TRUE(f) << c.name;
        // The extents pass through a rotation by a rounded angle, so they get a tolerance; the
        // limits further down are expected exactly.
        EXPECT_NEAR(f->alongMin, c.alongMin, 1e-5f) << c.name;
        EXPECT_NEAR(f->alongMax, c.alongMax, 1e-5f) << c.name;
        EXPECT_NEAR(f->acrossMin, c.acrossMin, 1e-5f) << c.name;
        EXPECT_NEAR(f->acrossMax, c.acrossMax, 1e-5f) << c.name;
        EXPECT_EQ(f->maxLength, 4.0f) << c.name;
        EXPECT_EQ(f->maxWidth, 2.0f) << c.name;
        EXPECT_EQ(f->margin, 0.25f) << c.name;
    }
}

TEST(MergeBound, FitsTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Eigen::Vector2f> first;
        std::vector<Eigen::Vector2f> further;
        bool fits;
    };
    // The box may grow to 4.25 m by 2.25 m, or to a larger first cluster and 0.25 m.
    const std::vector<Case> cases = {
        {"two halves of the box", {{8.0f, -6.0f}, {10.0f, -4.0f}}, {{10.0f, -6.0f}, {12.0f, -4.0f}}, true},
        {"beyond the box but within its size", {{9.0f, -5.0f}}, {{13.2f, -5.0f}}, true},
        {"longer by more than the margin", {{8.0f, -5.0f}, {10.0f, -5.0f}}, {{12.3f, -5.0f}}, false},
        {"wider by more than the margin", {{10.0f, -6.0f}, {10.0f, -4.0f}}, {{10.0f, -3.7f}}, false},
        {"no further points", {{8.0f, -5.0f}}, {}, true},
        {"a NaN point", {{10.0f, -5.0f}}, {{nan, -5.0f}}, false},
        {"a first cluster longer than the box", {{7.0f, -5.0f}, {12.0f, -5.0f}}, {{12.2f, -5.0f}}, true},
        {"beyond a first cluster longer than the box", {{7.0f, -5.0f}, {12.0f, -5.0f}}, {{12.3f, -5.0f}}, false},
    };
    for (const Case& c : cases) {
        const core::State box = mergeTestBox(0.0f);
        const auto first = footprintIn(box, c.first, 0.25f);
        const auto further = footprintIn(box, c.further, 0.25f);
        ASSERT_TRUE(first && further) << c.name;
        // Only the first cluster goes through startFootprint, which lets it raise the limit. From
        // x = 7 to 12 it is 5 m long, so 5.25 m is allowed: 12.2 (5.2 m) fits and 12.3 (5.3 m)
        // does not.
        EXPECT_EQ(fits(unite(startFootprint(*first), *further)), c.fits) << c.name;
    }
}

TEST(MergeBound, SliversAreThinAlongOrAcross) {
    struct Case {
        const char* name;
        std::vector<Eigen::Vector2f> points;
        bool sliver;
    };
    const std::vector<Case> cases = {
        {"a strip along the side", {{8.0f, -4.0f}, {11.0f, -4.1f}}, true},
        {"a strip across the front", {{12.0f, -6.0f}, {12.1f, -4.0f}}, true},
        {"one point", {{12.0f, -6.0f}}, true},
        {"no points", {}, true},
        {"a body 0.3 m by 0.3 m", {{12.0f, -6.0f}, {12.3f, -5.7f}}, false},
    };
    for (const Case& c : cases) {
        const auto f = footprintIn(mergeTestBox(0.0f), c.points, 0.25f);
        ASSERT_TRUE(f) << c.name;
        // The smaller extent decides: 3 m by 0.1 m is a sliver, 0.3 m by 0.3 m is not.
        EXPECT_EQ(isSliver(*f), c.sliver) << c.name;
    }
}

TEST(MergeBound, FrameOfTheFirstClusterWhereTheHeadingsAgree) {
    const float pi = static_cast<float>(M_PI);
    struct Case {
        const char* name;
        float clusterHeading;
        bool frame;
        float length;
    };
    // The trackable heads along 0 and is 4 m long, 2 m wide.
    const std::vector<Case> cases = {
        {"alike", 0.05f, true, 4.0f},
        {"opposite: a fitted box has no front", pi - 0.05f, true, 4.0f},
        {"across: length and width swap", pi / 2 + 0.05f, true, 2.0f},
        {"apart, as in a turn", 0.3f, false, 0.0f},
        {"apart the other way", -0.15f, false, 0.0f},
    };
    for (const Case& c : cases) {
        core::State first = mergeTestBox(c.clusterHeading);
        // Moved off the trackable's centre, so the centroid check shows that the frame sits on the
        // cluster.
        first.position->mean = Eigen::Vector3f(11.0f, -5.5f, 0.75f);
        const auto frame = mergeFrame(mergeTestBox(0.0f), first);
        ASSERT_EQ(frame.has_value(), c.frame) << c.name;
        if (c.frame) {
            EXPECT_EQ(frame->heading->mean, c.clusterHeading) << c.name;
            EXPECT_EQ(frame->dimensions->length, c.length) << c.name;
            // Checks the width without a column of its own: 4 + 2, or 2 + 4 after a swap.
            EXPECT_EQ(frame->dimensions->length + frame->dimensions->width, 6.0f) << c.name;
            EXPECT_EQ(frame->centroid2D(), Eigen::Vector2f(11.0f, -5.5f)) << c.name;
        }
    }
    // With no cluster heading to disagree, the frame takes the trackable's 0.3, a difference that
    // the table above rejects.
    core::State noHeading = mergeTestBox(0.0f);
    noHeading.heading.reset();
    const auto frame = mergeFrame(mergeTestBox(0.3f), noHeading);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->heading->mean, 0.3f);
}

TEST(MergeBound, AStateWithoutABoxBoundsNothing) {
    // Each state lacks just one field, so either absence alone must yield no footprint.
    core::State noDimensions = mergeTestBox(0.0f);
    noDimensions.dimensions.reset();
    core::State noPosition = mergeTestBox(0.0f);
    noPosition.position.reset();
    EXPECT_FALSE(footprintIn(noDimensions, {{100.0f, 100.0f}}, 0.25f));
    EXPECT_FALSE(footprintIn(noPosition, {{100.0f, 100.0f}}, 0.25f));
}

}  // namespace
}  // namespace varnello::pellin::modules
