/*
 * Checks a model that keeps the farthest range seen for each ring and angular bin and labels
 * returns as background or foreground against it, and then the filter that feeds this model from
 * clouds and settings. Learning carries over from one classified cloud to the next, so the order
 * of points decides the outcome and the tests start from fresh models. The model tests place
 * single points through a fixture. The filter tests push clouds into the slot and collect results
 * in connected callbacks, which have run by the time the slot returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <background_filter/RadialBackgroundFilter.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include "FilterSettings.h"
#include "TestClouds.h"

namespace varnello {
namespace testing {
namespace {

using RadialModel = RadialBackgroundModel;

// A model of 10 angular bins (unless given); points are placed by ring, bin and range.
struct RadialFixture {
    // A reset interval of 0 switches resets off, so by default learned ranges last through all
    // clouds of a test.
    explicit RadialFixture(float margin = 1.0f, std::uint32_t bins = 10, std::int64_t reset = 0)
        : model(RadialFilterSettings{bins, margin, reset}, 0) {}

    // Aims at the middle of the bin, half a bin width from either edge, so float rounding cannot
    // push a point into a neighbouring bin.
    float theta(std::size_t bin) const {
        return static_cast<float>(-M_PI + (static_cast<double>(bin) + 0.5) * model.angularBinWidth());
    }
    struct Point {
        std::size_t ring;
        std::size_t bin;
        // May be NaN or negative, which the model treats as no return.
        float range;
    };
    // Each point is a one-point ring row of its own ring: rows = highest ring + 1, one column.
    std::vector<PC> classify(const std::vector<Point>& points, std::int64_t now = 0) {
        // Holds one label per point, in the order given. Each point is a separate cloud, so it is
        // judged against everything the points before it taught the model.
        std::vector<PC> all;
        for (const Point& p : points) {
            // The row index is the ring, and the rows above the point are filled with invalid
            // returns so that they teach nothing.
            std::vector<Polar> rows(p.ring + 1, Polar::createInvalid());
            rows[p.ring] = Polar(p.range, theta(p.bin), 0.0f);
            std::vector<PC> classes(rows.size(), PC::foreground());
            model.classify(rows.data(), rows.size(), 1, classes.data(), now);
            all.push_back(classes[p.ring]);
        }
        return all;
    }
    // Cells are stored ring by ring: with 10 bins, ring 1 and bin 4 is cell 14. The range is NaN
    // while nothing has been learned there.
    float learned(std::size_t ring, std::size_t bin) const {
        return model.polar()[ring * model.settings().numAngularBins + bin].range;
    }

    RadialModel model;
};

const PC BG = PC::background();
const PC FG = PC::foreground();

TEST(RadialModelTest, InitialModel) {
    const RadialModel model(RadialFilterSettings{}, 0);
    // 5000 bins times 8 rings, one cell each.
    EXPECT_EQ(model.polar().size(), 40000u);
    EXPECT_TRUE((model.dimensions() == ytl::Dim<3, 0>(5000, 8, 1)));
    const Polar first = model.polar()[0];
    // NaN marks a cell without a learned range; it never equals itself, so an equality check could
    // not test for it. The angles are filled in from the start.
    EXPECT_TRUE(std::isnan(first.range));
    EXPECT_FLOAT_EQ(first.horizontalAngle, static_cast<float>(-M_PI + model.angularBinWidth() / 2.0));
    // The first cell of the last ring, index 35000.
    EXPECT_EQ(model.polar()[5000 * 7].verticalAngle, -0.318505f);
    EXPECT_EQ(model.bins()[0].backgroundProbability, 0.0f);
}

// A return is background if it lies strictly less than one margin in front of the learned range of
// its own bin or of an adjacent bin in the same ring. With 8 m learned here, 5 m next door and a
// margin of 1, a return at 4.5 fails against 7 but passes against 4. Nearer returns never shrink
// the learned range.
TEST(RadialModelTest, LearnsFarthestRangeAndLabelsAgainstTheMargin) {
    struct Case {
        const char* name;
        float margin;
        std::vector<RadialFixture::Point> points;  // the last one is judged
        PC expected;
        float learnedAfter;  // bin of the judged point, ring 0
    };
    const std::vector<Case> cases = {
        {"first return is background and learned", 1.0f, {{0, 3, 5.0f}}, BG, 5.0f},
        {"exactly at the learned range", 1.0f, {{0, 3, 5.0f}, {0, 3, 5.0f}}, BG, 5.0f},
        {"exactly at the learned range without margin", 0.0f, {{0, 3, 5.0f}, {0, 3, 5.0f}}, FG, 5.0f},
        {"0.9 margins nearer", 1.0f, {{0, 3, 5.0f}, {0, 3, 4.1f}}, BG, 5.0f},
        {"one margin nearer", 1.0f, {{0, 3, 5.0f}, {0, 3, 4.0f}}, FG, 5.0f},
        {"near a neighbour's smaller range", 1.0f, {{0, 3, 8.0f}, {0, 4, 5.0f}, {0, 3, 4.5f}}, BG, 8.0f},
        {"an unlearned neighbour does not count", 1.0f, {{0, 3, 8.0f}, {0, 3, 4.5f}}, FG, 8.0f},
        {"farther: learned", 1.0f, {{0, 3, 5.0f}, {0, 3, 7.0f}}, BG, 7.0f},
        {"no return stays foreground", 1.0f, {{0, 3, 5.0f}, {0, 3, NaN}}, FG, 5.0f},
        {"negative range is no return", 1.0f, {{0, 3, 5.0f}, {0, 3, -2.0f}}, FG, 5.0f},
        {"bin 0's left neighbour is the last bin", 1.0f, {{0, 0, 8.0f}, {0, 9, 5.0f}, {0, 0, 4.5f}}, BG, 8.0f},
        {"the last bin's right neighbour is bin 0", 1.0f, {{0, 9, 8.0f}, {0, 0, 5.0f}, {0, 9, 4.5f}}, BG, 8.0f},
        {"no neighbour across rings", 1.0f, {{0, 3, 8.0f}, {1, 3, 5.0f}, {1, 4, 5.0f}, {0, 3, 4.5f}}, FG, 8.0f},
    };
    for (const Case& c : cases) {
        // A new model for each case, so that nothing learned in one case affects the next.
        RadialFixture f(c.margin);
        const std::vector<PC> classes = f.classify(c.points);
        EXPECT_EQ(classes.back(), c.expected) << c.name;
        EXPECT_EQ(f.learned(0, c.points.back().bin), c.learnedAfter) << c.name;
        EXPECT_EQ(f.model.bins()[c.points.back().bin].backgroundProbability, 1.0f) << c.name;
    }
}

// Only the index just past the end, which rounding can produce at +pi, is folded back into the
// last bin. Angles further out keep their true index, and classify throws on it.
TEST(RadialModelTest, AnglesAtBothEnds) {
    RadialFixture f(1.0f, 5000);
    EXPECT_EQ(f.model.angularBin(-FloatPi), 0);
    EXPECT_EQ(f.model.angularBin(-FloatPi - 0.5f * f.model.angularBinWidth()), 0);
    EXPECT_EQ(f.model.angularBin(std::nextafter(FloatPi, 0.0f)), 4999);
    EXPECT_EQ(f.model.angularBin(FloatPi), 4999);  // index 5000 from rounding: the last bin
    // A bin is about 0.001257 rad wide, so 0.01 rad past pi is 7.96 bins, which truncates to 7
    // beyond 5000.
    EXPECT_EQ(f.model.angularBin(FloatPi + 0.01f), 5007);
    EXPECT_EQ(f.model.angularBin(NaN), INT32_MIN);
    // The valid point comes first in the row, so it is learned before the NaN angle makes the call
    // throw.
    std::vector<Polar> points = {Polar(5.0f, FloatPi, 0.0f), Polar(6.0f, NaN, 0.0f)};
    std::vector<PC> classes(2, FG);
    try {
        f.model.classify(points.data(), 1, 2, classes.data(), 0);
        // Reached only if nothing was thrown; it ends the test at once, so the checks below are
        // skipped.
        FAIL() << "no bad index";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RadialBackgroundFilter got bad horizontal index: -2147483648; theta: nan");
    }
    EXPECT_EQ(f.learned(0, 4999), 5.0f);  // earlier points of the failed cloud stay learned
    // Index 5007 in ring 0 would address bin 7 of ring 1 in the flat cell array, so it has to be
    // rejected rather than used.
    points = {Polar(5.0f, FloatPi + 0.01f, 0.0f)};
    try {
        f.model.classify(points.data(), 1, 1, classes.data(), 0);
        FAIL() << "no bad index";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RadialBackgroundFilter got bad horizontal index: 5007; theta: 3.151593");
    }
}

// Times are in ticks of 100 ns, so 2 s is 20000000 ticks, and the interval must be exceeded, not
// just reached. The second return at 4 m shows which happened: against a kept 8 m it is
// foreground, while after a reset it is a first return, hence background and learned.
TEST(RadialModelTest, ResetAfterTheIntervalOnly) {
    struct Case {
        const char* name;
        std::int64_t interval;
        std::int64_t later;  // ticks of the second cloud
        bool reset;
    };
    for (const Case& c :
         {Case{"after 2 s", 2, 20000001, true}, Case{"at 2 s exactly", 2, 20000000, false},
          Case{"never with 0", 0, 1000000000, false}, Case{"never when negative", -1, 1000000000, false}}) {
        RadialFixture f(1.0f, 10, c.interval);
        f.classify({{0, 3, 8.0f}}, 0);
        const PC second = f.classify({{0, 3, 4.0f}}, c.later).front();
        EXPECT_EQ(second, c.reset ? BG : FG) << c.name;
        EXPECT_EQ(f.learned(0, 3), c.reset ? 4.0f : 8.0f) << c.name;
        // Also 1 after a reset, because the second cloud has already taught the bin again.
        EXPECT_EQ(f.model.bins()[3].backgroundProbability, 1.0f) << c.name;
    }
}

TEST(RadialBackgroundFilterTest, EmitsBackgroundThenClassifiedBeforeAnyLoad) {
    RadialBackgroundFilter filter;
    std::vector<std::string> order;
    std::vector<BackgroundFilter::BackgroundCloud> backgrounds;
    std::vector<ClassifiedCloud> classified;
    filter.connectBackground([&](BackgroundFilter::BackgroundCloud cloud) {
        order.push_back("background");
        backgrounds.push_back(cloud);
    });
    filter.connectClassified([&](ClassifiedCloud cloud) {
        order.push_back("classified");
        classified.push_back(cloud);
    });
    // Angle 0 falls in bin 2500, the middle of 5000. The second column has no return and stays
    // foreground.
    filter.slot(polarCloud(1, 2, [](std::size_t, std::size_t c) { return Polar(c == 0 ? 5.0f : NaN, 0.0f, 0.0f); }));
    EXPECT_EQ(order, (std::vector<std::string>{"background", "classified"}));
    EXPECT_EQ(classesOf(classified.front()), (std::vector<PC>{BG, FG}));
    // A copy, since the next cloud appends to the vector and may move its elements, which would
    // leave a reference dangling.
    const BackgroundFilter::BackgroundCloud background = backgrounds.front();
    EXPECT_TRUE((static_cast<const ytl::Dim<3, 0>&>(background) == ytl::Dim<3, 0>(5000, 8, 1)));
    EXPECT_EQ(static_cast<const ytl::Sequence&>(background).value, 7u);
    // The published model stays as it was when later clouds learn more.
    filter.slot(polarCloud(1, 1, [](std::size_t, std::size_t) { return Polar(9.0f, 0.0f, 0.0f); }));
    EXPECT_EQ(background.getSlice<Polar>()[2500].range, 5.0f);
    EXPECT_EQ(backgrounds.back().getSlice<Polar>()[2500].range, 9.0f);
}

TEST(RadialBackgroundFilterTest, RefusesMoreThanEightRowsAndZeroBins) {
    ScopedLogCapture capture;
    RadialBackgroundFilter filter;
    // The zero is refused on its own: the bin count keeps its default, while the other two values
    // of the same load take effect.
    filter.loadSettings(
        backgroundFilterSettings("<numAngularBins>0</numAngularBins><distanceBinLength>2</distanceBinLength>"
                                 "<resetInterval>4</resetInterval>"));
    EXPECT_TRUE(capture.containsAll({"[warn]", "Refused BackgroundFilter.numAngularBins = 0"}));
    EXPECT_EQ(filter.settings().numAngularBins, 5000u);
    EXPECT_EQ(filter.settings().distanceBinLength, 2.0f);
    EXPECT_EQ(filter.settings().resetInterval, 4);
    filter.loadSettings(backgroundFilterSettings("<numAngularBins>100</numAngularBins>"));
    EXPECT_EQ(filter.settings().numAngularBins, 100u);
    EXPECT_EQ(filter.settings().resetInterval, 0);  // an absent interval switches resets off

    int received = 0;
    filter.connectClassified([&received](ClassifiedCloud) { ++received; });
    try {
        filter.slot(uniformCloud(9, 2, 5.0f));
        FAIL() << "nine rows accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RadialBackgroundFilter got a cloud of 9 rows; its model has 8 rings");
    }
    // The row check comes before any output, and the exception leaves the filter usable: the
    // following cloud with exactly 8 rows goes through.
    EXPECT_EQ(received, 0);
    filter.slot(uniformCloud(8, 2, 5.0f));
    EXPECT_EQ(received, 1);
}

TEST(RadialBackgroundFilterTest, WithoutSubscribersCloudsAreIgnored) {
    RadialBackgroundFilter filter;
    filter.disconnectAll();
    // 20 rows exceed the 8 rings and would throw if the cloud got as far as the row check.
    filter.slot(uniformCloud(20, 2, 5.0f));  // not even checked
    int received = 0;
    filter.connectClassified([&received](ClassifiedCloud cloud) {
        ++received;
        EXPECT_EQ(cloud.getSlice<PC>()[0], BG);  // nothing was learned before
    });
    filter.slot(uniformCloud(1, 1, 5.0f));
    // Proves that the callback ran; otherwise the expectation inside it could be skipped
    // unnoticed.
    EXPECT_EQ(received, 1);
}

}  // namespace
}  // namespace testing
}  // namespace varnello
