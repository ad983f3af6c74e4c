/*
 * Sends small clouds through the classification filter and checks which points come out
 * invalidated and whether columns are shared with the input or copied. A helper builds clouds
 * whose values follow from the point index, so a surviving point can be recognised by its numbers.
 * Another helper connects a collector, feeds one cloud and disconnects again, which lets one
 * filter serve several runs in a row. Whether the caller still holds the input cloud matters here,
 * since it decides if the filter may write in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <background_filter/PointClassificationFilter.h>

#include "TestClouds.h"

namespace varnello {
namespace testing {
namespace {

using ClassificationFilter = modules::PointClassificationFilter<BackgroundFilter::Meta, PC, Cart, Polar, Intensity>;

// Point i carries i + 1 in its coordinates and range and ten times that as intensity, so a
// survivor is never zero and a shifted point would be noticed. The row count is the number of
// classes divided by the columns, so columns must not be 0 and should divide the number of
// classes.
ClassifiedCloud classified(const std::vector<PC>& classes, std::size_t columns) {
    ytl::SoA<PC, Cart, Polar, Intensity> layout;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const float v = static_cast<float>(i + 1);
        layout.push_back(classes[i], Cart(v, v, v), Polar(v, 0.1f * v, 0.0f), Intensity(10 * v));
    }
    return ClassifiedCloud(meta(columns, classes.size() / columns, 55, 9), layout);
}

// An invalidated point has the invalid class and NaN in each of its values. The class alone does
// not suffice, because an input point may be of the invalid class and still carry real
// coordinates. NaN differs from itself, hence isnan rather than a comparison.
bool isInvalidPoint(const ClassifiedCloud& cloud, std::size_t i) {
    const Cart& c = cloud.getSlice<Cart>()[i];
    const Polar& p = cloud.getSlice<Polar>()[i];
    return cloud.getSlice<PC>()[i] == PC::invalid() && std::isnan(c.x) && std::isnan(c.y) && std::isnan(c.z) &&
           std::isnan(p.range) && std::isnan(p.horizontalAngle) && std::isnan(p.verticalAngle) &&
           std::isnan(cloud.getSlice<Intensity>()[i].intensity);
}

ClassifiedCloud run(ClassificationFilter& filter, const ClassifiedCloud& input) {
    std::vector<ClassifiedCloud> out;
    // The collector refers to the local vector, so it has to be disconnected before returning;
    // otherwise the next run on the same filter would write into a vector that no longer exists.
    filter.connect([&out](ClassifiedCloud cloud) { out.push_back(cloud); });
    filter.slot(input);
    filter.disconnectAll();
    // A non-fatal check, as the fatal form cannot be used in a function that returns a value. The
    // empty cloud below keeps a failed run from reading front() of an empty vector.
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? ClassifiedCloud() : out.front();
}

TEST(PointClassificationFilterTest, FourFlagCombinationsOverMixedClasses) {
    PC foregroundGround = PC::foreground();
    foregroundGround.add(PC::ground());
    // foreground, background, foreground+ground, invalid, unknown, foreground
    const std::vector<PC> classes = {PC::foreground(), PC::background(), foregroundGround,
                                     PC::invalid(),    PC::unknown(),    PC::foreground()};
    struct Case {
        const char* name;
        bool overlap;
        bool keep;
        std::vector<bool> survives;
    };
    // Point 2, foreground and ground at once, separates the two modes: it is not equal to
    // foreground but overlaps it, so it changes sides between the equality and the overlap rows.
    // Point 3 is of the invalid class and matches in neither mode. When matches are dropped it
    // therefore passes untouched with its x of 4, and when matches are kept it is overwritten with
    // NaN.
    const std::vector<Case> cases = {
        {"equal, drop matches", false, false, {false, true, true, true, true, false}},
        {"equal, keep matches", false, true, {true, false, false, false, false, true}},
        {"overlap, drop matches", true, false, {false, true, false, true, true, false}},
        {"overlap, keep matches", true, true, {true, false, true, false, false, true}},
    };
    const ClassifiedCloud input = classified(classes, 3);
    for (const Case& c : cases) {
        ClassificationFilter filter;
        filter.setFilteredClassification(PC::foreground());
        filter.useOverlap(c.overlap);
        filter.keepFiltered(c.keep);
        const ClassifiedCloud out = run(filter, input);
        ASSERT_EQ(out.size(), classes.size()) << c.name;
        EXPECT_TRUE((static_cast<const ytl::Dim<2, 0>&>(out) == ytl::Dim<2, 0>(3, 2))) << c.name;
        EXPECT_EQ(static_cast<const ytl::SensorID&>(out), "lidar-1") << c.name;
        EXPECT_EQ(static_cast<const ytl::Sequence&>(out).value, 9u) << c.name;
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(out).value, 55u) << c.name;
        for (std::size_t i = 0; i < classes.size(); ++i) {
            if (c.survives[i]) {
                EXPECT_EQ(out.getSlice<PC>()[i], classes[i]) << c.name << " point " << i;
                EXPECT_EQ(out.getSlice<Cart>()[i].x, static_cast<float>(i + 1)) << c.name << " point " << i;
                EXPECT_EQ(out.getSlice<Intensity>()[i].intensity, 10.0f * static_cast<float>(i + 1)) << c.name;
            } else {
                EXPECT_TRUE(isInvalidPoint(out, i)) << c.name << " point " << i;
            }
        }
        // The input is unchanged and shares no column with the output.
        EXPECT_EQ(classesOf(input), classes) << c.name;
        EXPECT_EQ(input.getSlice<Cart>()[0].x, 1.0f) << c.name;
        // Each of the four cases invalidates at least one point, so a copy is needed in each.
        // Comparing the start addresses shows that every column was copied, not just the classes.
        EXPECT_NE(out.getSlice<PC>().cbegin(), input.getSlice<PC>().cbegin()) << c.name;
        EXPECT_NE(out.getSlice<Cart>().cbegin(), input.getSlice<Cart>().cbegin()) << c.name;
        EXPECT_NE(out.getSlice<Polar>().cbegin(), input.getSlice<Polar>().cbegin()) << c.name;
        EXPECT_NE(out.getSlice<Intensity>().cbegin(), input.getSlice<Intensity>().cbegin()) << c.name;
    }
}

TEST(PointClassificationFilterTest, DefaultsInvalidateExactlyInvalidPointsAndReinvalidationIsStable) {
    ClassificationFilter filter;  // invalid, equality, keep off
    const ClassifiedCloud out = run(filter, classified({PC::invalid(), PC::foreground()}, 2));
    EXPECT_TRUE(isInvalidPoint(out, 0));
    EXPECT_EQ(out.getSlice<PC>()[1], PC::foreground());
    // The second run takes the first one's output, so a point already filled with NaN goes through
    // again and must look the same, while its neighbour keeps range 2.
    const ClassifiedCloud again = run(filter, out);
    EXPECT_TRUE(isInvalidPoint(again, 0));
    EXPECT_EQ(again.getSlice<Polar>()[1].range, 2.0f);
}

// Columns are copied only when a point changes; the copy starts from the input as a whole, so
// points before the first change keep their values and the input is never written.
TEST(PointClassificationFilterTest, ColumnsAreCopiedOnlyWhenAPointChanges) {
    struct Case {
        const char* name;
        std::vector<PC> classes;
        bool sharesInput;
        std::vector<bool> survives;
    };
    // With keepFiltered on, the background points are the ones to change. Placing the first change
    // at the end and at the start tells a copy that holds the whole input from one that holds only
    // the points from the change onwards.
    const std::vector<Case> cases = {
        {"nothing to invalidate", {PC::foreground(), PC::foreground()}, true, {true, true}},
        {"first change last", {PC::foreground(), PC::foreground(), PC::background()}, false, {true, true, false}},
        {"first change first", {PC::background(), PC::foreground()}, false, {false, true}},
    };
    for (const Case& c : cases) {
        ClassificationFilter filter;
        filter.setFilteredClassification(PC::foreground());
        filter.keepFiltered(true);
        const ClassifiedCloud input = classified(c.classes, 1);
        const ClassifiedCloud out = run(filter, input);
        ASSERT_EQ(out.size(), c.classes.size()) << c.name;
        // Equal start addresses mean that input and output use the same storage. The flag is
        // compared in both directions, so a needless copy fails as well as a missing one.
        EXPECT_EQ(out.getSlice<Cart>().cbegin() == input.getSlice<Cart>().cbegin(), c.sharesInput) << c.name;
        EXPECT_EQ(out.getSlice<Intensity>().cbegin() == input.getSlice<Intensity>().cbegin(), c.sharesInput) << c.name;
        for (std::size_t i = 0; i < c.classes.size(); ++i) {
            EXPECT_EQ(isInvalidPoint(out, i), !c.survives[i]) << c.name << " point " << i;
            EXPECT_EQ(input.getSlice<Cart>()[i].x, static_cast<float>(i + 1)) << c.name << " point " << i;
            if (c.survives[i]) {
                EXPECT_EQ(out.getSlice<Polar>()[i].range, static_cast<float>(i + 1)) << c.name << " point " << i;
            }
        }
        EXPECT_EQ(classesOf(input), c.classes) << c.name;
    }
}

// A cloud moved in and held by nobody else is written in place.
TEST(PointClassificationFilterTest, ACloudHeldAloneIsWrittenInPlace) {
    ClassificationFilter filter;
    filter.setFilteredClassification(PC::foreground());
    filter.keepFiltered(true);
    // The first point is background and gets invalidated, so the filter really has to write. The
    // run helper would not do here: it takes the cloud by const reference, which leaves the caller
    // as a second holder.
    ClassifiedCloud input = classified({PC::background(), PC::foreground()}, 1);
    const Cart* const given = input.getSlice<Cart>().cbegin();
    std::vector<const Cart*> seen;
    filter.connect([&seen](ClassifiedCloud cloud) { seen.push_back(cloud.getSlice<Cart>().cbegin()); });
    filter.slot(std::move(input));
    // The old address is only compared, never read through. Comparing whole vectors also demands
    // that exactly one cloud was sent.
    EXPECT_EQ(seen, std::vector<const Cart*>{given});
}

TEST(PointClassificationFilterTest, EmptyCloudIsStillProducedAndSettingsApplyFromTheNextCall) {
    ClassificationFilter filter;
    // No classes with one column makes a cloud of one column and zero rows. The filter must still
    // send it, with that shape, so that a receiver gets one output per input.
    const ClassifiedCloud empty = run(filter, classified({}, 1));
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE((static_cast<const ytl::Dim<2, 0>&>(empty) == ytl::Dim<2, 0>(1, 0)));

    const ClassifiedCloud input = classified({PC::background()}, 1);
    filter.setFilteredClassification(PC::background());
    EXPECT_TRUE(isInvalidPoint(run(filter, input), 0));
    // The same point and class now give the opposite result: a match that was invalidated a line
    // earlier is kept once the switch is on.
    filter.keepFiltered(true);
    EXPECT_EQ(run(filter, input).getSlice<PC>()[0], PC::background());
}

}  // namespace
}  // namespace testing
}  // namespace varnello
