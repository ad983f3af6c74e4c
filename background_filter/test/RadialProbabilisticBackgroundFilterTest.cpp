/*
 * Drives the radial probabilistic background filter through its public slots and checks what comes
 * out. A test loads settings from an XML snippet, connects subscribers that collect the outputs,
 * feeds synthetic clouds with rising time stamps, then inspects the collected clouds, the frame
 * counter and the model. Much of it hangs on the counter: it decides when a background is
 * published and when classification starts, so the number and order of the clouds fed in matter.
 * The later tests cover reloading, refused settings, failures that must leave the old state in
 * place, and subscribers coming and going on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <background_filter/RadialProbabilisticBackgroundFilter.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include "FilterSettings.h"
#include "TestClouds.h"

namespace varnello {
namespace testing {
namespace {

using Filter = RadialProbabilisticBackgroundFilter;
using BackgroundCloud = BackgroundFilter::BackgroundCloud;
// Cloud k is stamped k * TENTH, so the first cloud is already 0.1 s after stamp zero and the
// measured rate stays at 10 Hz from the start.
constexpr std::uint64_t TENTH = 100000000;  // 10 Hz in nanoseconds

// Leaves the other settings at their defaults, which give 10 distance bins. With the 8 rings a
// model starts with, that makes 8 * 8 * 10 = 640 bins, few enough to work out the expected sizes
// by hand.
const std::string SMALL = "<numAngularBins>8</numAngularBins>";

// Records what each output received.
struct Outputs {
    // The callbacks capture this, so an Outputs must stay where it was built while clouds flow;
    // copying or moving it would leave them writing to the old object. The returned connections
    // are dropped, and the tests rely on the subscriptions lasting without them.
    explicit Outputs(Filter& filter, bool background = true) {
        if (background) {
            filter.connectBackground([this](BackgroundCloud cloud) { backgrounds.push_back(cloud); });
        }
        filter.connectClassified([this](ClassifiedCloud cloud) { classified.push_back(cloud); });
        filter.connectFiltered([this](PolarCloud cloud) { filtered.push_back(cloud); });
    }
    std::vector<BackgroundCloud> backgrounds;
    std::vector<ClassifiedCloud> classified;
    std::vector<PolarCloud> filtered;
};

// The first ten clouds train the model and yield neither output; the eleventh yields one of both.
// Its 2 rows of 8 columns give the 16 labels, all background because the range has been 5.25 m
// throughout.
TEST(RadialProbabilisticFilterTest, WarmUpThenClassifiedAndFilteredEveryCloud) {
    Filter filter;
    filter.loadSettings(backgroundFilterSettings(SMALL));
    Outputs out(filter, false);
    for (std::uint64_t k = 1; k <= 10; ++k) {
        filter.slot(uniformCloud(2, 8, 5.25f, k * TENTH));
    }
    EXPECT_TRUE(out.classified.empty());
    EXPECT_TRUE(out.filtered.empty());
    filter.slot(uniformCloud(2, 8, 5.25f, 11 * TENTH));
    ASSERT_EQ(out.classified.size(), 1u);
    ASSERT_EQ(out.filtered.size(), 1u);
    EXPECT_EQ(classesOf(out.classified.front()), std::vector<PC>(16, PC::background()));
    EXPECT_EQ(filter.frameCounter(), 11);
    EXPECT_FLOAT_EQ(filter.frameRate(), 10.0f);  // 100 ms apart from the first cloud on
}

// With the default interval of 10, clouds 1, 11 and 21 meet the counter at 0, 10 and 20, hence
// three publications from 21 clouds. The counter is compared before the cloud is counted, which is
// why the very first cloud already publishes.
TEST(RadialProbabilisticFilterTest, PublicationScheduleAndStableSnapshots) {
    Filter filter;
    filter.loadSettings(backgroundFilterSettings(SMALL));
    Outputs out(filter);
    for (std::uint64_t k = 1; k <= 21; ++k) {
        filter.slot(uniformCloud(8, 8, 5.25f, k * TENTH));
    }
    ASSERT_EQ(out.backgrounds.size(), 3u);  // counters 0, 10 and 20
    const BackgroundCloud& first = out.backgrounds.front();
    // The dimensions run distance bins, angular bins, rings, with distance varying fastest. Index
    // 5 below is therefore the sixth distance bin of the first ray, the one that the 5.25 m
    // returns fall into.
    EXPECT_TRUE((static_cast<const ytl::Dim<3, 0>&>(first) == ytl::Dim<3, 0>(10, 8, 8)));
    // A published background carries the stamp of the cloud that triggered it.
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(first).value, TENTH);
    EXPECT_EQ(first.size(), 640u);
    // The first publication kept the model as it was after one cloud.
    const float afterOne = first.getSlice<Bin>()[5].backgroundProbability;
    // A bin starts just under one half, and one cloud raises it by a single background step
    // computed for 10 Hz. Had the publication shared its storage with the model, this value would
    // have moved on with the twenty clouds that followed.
    EXPECT_FLOAT_EQ(afterOne,
                    0.5f - FLT_EPSILON + ProbabilitySteps::compute(10.0f, filter.settings()).backgroundProbabilityStep);
    EXPECT_GT(out.backgrounds.back().getSlice<Bin>()[5].backgroundProbability, afterOne);
    EXPECT_EQ(first.getSlice<Polar>().size(), 640u);
}

// The classified cloud takes the input's columns over: the filter keeps no hold on them, so the
// next stage writes them in place; a publication due on the same cloud still gets its header.
TEST(RadialProbabilisticFilterTest, TheClassifiedCloudHoldsTheInputColumnsAlone) {
    Filter filter;
    filter.loadSettings(backgroundFilterSettings(SMALL));
    std::vector<BackgroundCloud> backgrounds;
    filter.connectBackground([&backgrounds](BackgroundCloud cloud) { backgrounds.push_back(cloud); });
    const Cart* given = nullptr;
    std::vector<bool> writtenInPlace;
    // Takes the cloud by value and is the sole classified subscriber; another holder of the same
    // cloud would break the in-place condition. The Polar check makes sure that the columns were
    // handed on whole.
    filter.connectClassified([&](ClassifiedCloud cloud) {
        writtenInPlace.push_back(cloud.getMutableSlice<Cart>().begin() == given &&
                                 cloud.getSlice<Polar>().size() == cloud.size());
    });
    for (std::uint64_t k = 1; k <= 11; ++k) {
        PolarCloud cloud = uniformCloud(2, 8, 5.25f, k * TENTH);
        // The address has to be read before the move below, after which the local cloud no longer
        // owns the column. Without the move, the test itself would hold a second reference and the
        // check would fail.
        given = cloud.getSlice<Cart>().cbegin();
        filter.slot(std::move(cloud));
    }
    // One entry, because of the eleven clouds just the last gets past the warm-up.
    EXPECT_EQ(writtenInPlace, std::vector<bool>{true});
    ASSERT_EQ(backgrounds.size(), 2u);  // counters 0 and 10, the second on the classified cloud
    const BackgroundCloud& second = backgrounds.back();
    EXPECT_EQ(static_cast<const ytl::SensorID&>(second), "lidar-1");
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(second).value, 11 * TENTH);
    EXPECT_TRUE((static_cast<const ytl::Dim<3, 0>&>(second) == ytl::Dim<3, 0>(10, 8, 8)));
}

// Publishing at counters 0, 2 and 4 means clouds 1, 3 and 5. The third cloud brings 16 rows, so
// its publication must already show the grown model instead of the points laid out for 8 rings.
TEST(RadialProbabilisticFilterTest, RingGrowthRebuildsThePublishedPoints) {
    Filter filter;
    filter.loadSettings(
        backgroundFilterSettings(SMALL + "<publishBackgroundEveryNthFrame>2</publishBackgroundEveryNthFrame>"));
    Outputs out(filter);
    filter.slot(uniformCloud(8, 8, 5.25f, TENTH));
    filter.slot(uniformCloud(8, 8, 5.25f, 2 * TENTH));
    filter.slot(uniformCloud(16, 8, 5.25f, 3 * TENTH));  // grows after the points were built
    filter.slot(uniformCloud(8, 8, 5.25f, 4 * TENTH));
    filter.slot(uniformCloud(8, 8, 5.25f, 5 * TENTH));
    ASSERT_EQ(out.backgrounds.size(), 3u);
    EXPECT_TRUE((static_cast<const ytl::Dim<3, 0>&>(out.backgrounds[1]) == ytl::Dim<3, 0>(10, 8, 16)));
    // The fifth cloud has 8 rows again, yet 16 * 8 * 10 = 1280 points are published: the model
    // keeps the rings it has gained.
    EXPECT_EQ(out.backgrounds[2].size(), 16u * 8 * 10);
    EXPECT_EQ(filter.model().rings(), 16u);
}

// Both sides of the ring limit are tried: 129 rows are dropped with a message, 128 are taken and
// grow the model to 128 rings. A dropped cloud neither advances the counter nor publishes.
TEST(RadialProbabilisticFilterTest, CloudsOfTooManyRowsOrNoColumnsAreDropped) {
    ScopedLogCapture capture;
    Filter filter;
    filter.loadSettings(backgroundFilterSettings(SMALL));
    Outputs out(filter);
    filter.slot(uniformCloud(129, 2, 5.25f, TENTH));
    EXPECT_TRUE(capture.contains("dropped a cloud of 129 rows: at most 128 rings are modelled"));
    // The header takes columns before rows, the reverse of uniformCloud, so this is a cloud of 4
    // rows without a single column.
    filter.slot(PolarCloud(meta(0, 4, 2 * TENTH), ytl::SoA<Cart, Polar, Intensity>()));
    EXPECT_TRUE(capture.containsAll({"[warn]", "points_per_ring == 0"}));
    EXPECT_EQ(filter.frameCounter(), 0);
    EXPECT_TRUE(out.backgrounds.empty());
    filter.slot(uniformCloud(128, 2, 5.25f, 3 * TENTH));
    EXPECT_EQ(filter.model().rings(), 128u);
    EXPECT_EQ(filter.frameCounter(), 1);
}

TEST(RadialProbabilisticFilterTest, NoSubscriberDropsTheCloudButMeasuresTheRate) {
    Filter filter;
    // Also removes the filter's own internal subscriber, which would otherwise make it process and
    // count the cloud.
    filter.disconnectAll();
    filter.slot(uniformCloud(1, 8, 5.25f, 5000000000ull));
    EXPECT_EQ(filter.frameCounter(), 0);
    // The stamp lies 5 s after zero, a rate of 0.2 Hz. The expected value equals nine parts of 10
    // Hz and one part of that: 0.9 * 10 + 0.1 * 0.2 = 9.02.
    EXPECT_NEAR(filter.frameRate(), 9.02f, 0.01f);
}

// Both ends of the circle, +pi and -pi, and the float just below +pi must land in a valid angular
// bin. A NaN angle has no bin and throws, even though its range is a valid 5 m.
TEST(RadialProbabilisticFilterTest, AnglesAtPlusPiAndBadIndices) {
    Filter filter;
    Outputs out(filter);
    filter.slot(polarCloud(1, 3, [](std::size_t, std::size_t c) {
        const float angles[] = {FloatPi, std::nextafter(FloatPi, 0.0f), -FloatPi};
        return Polar(5.0f, angles[c], 0.0f);
    }));
    EXPECT_EQ(filter.frameCounter(), 1);
    try {
        filter.slot(polarCloud(1, 2, [](std::size_t, std::size_t c) { return Polar(5.0f, c == 0 ? 0.0f : NaN, 0); }));
        FAIL() << "no bad index";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RadialProbabilityBackgroundFilter got bad horizontal index: 1; theta: nan");
    }
    // Still 1: the cloud that threw was not counted.
    EXPECT_EQ(filter.frameCounter(), 1);
}

// Former keys are reported as errors but neither stop the load nor take effect: fadeOutTime is 5
// here, yet timeUntilBackground stays at 120. The loads after that show that a key missing from a
// later load keeps its value from the earlier one.
TEST(RadialProbabilisticFilterTest, DefaultsFormerKeysAndKeptValues) {
    ScopedLogCapture capture;
    Filter filter;
    filter.loadSettings(backgroundFilterSettings("<fadeOutTime>5</fadeOutTime><backgroundToForegroundRatio>2"
                                                 "</backgroundToForegroundRatio>"),
                        "front");
    EXPECT_TRUE(capture.containsAll({"[error]",
                                     "Setting <fadeOutTime> in section <BackgroundFilter> is no longer supported. Use "
                                     "<timeUntilBackground> instead (use the same value)."}));
    EXPECT_TRUE(capture.containsAll(
        {"[error]", "Setting <backgroundToForegroundRatio> in section <BackgroundFilter> is no longer supported. "
                    "Use <timeUntilForeground> instead. To convert between the settings, note that "
                    "<timeUntilForeground> = <fadeOutTime>/<backgroundToForegroundRatio>"}));
    EXPECT_TRUE(
        capture.contains("LidarRegionOfInterest::load_settings: Created instance without corresponding settings."));
    EXPECT_EQ(filter.settings().timeUntilBackground, 120.0f);
    EXPECT_EQ(filter.model().bins().size(), 8u * 5000 * 10);

    filter.loadSettings(
        backgroundFilterSettings("<numAngularBins>100</numAngularBins><maxBinDistance>20</maxBinDistance>"
                                 "<distanceBinLength>0.3</distanceBinLength>"
                                 "<ForegroundLock><enabled>true</enabled><timeUntilAlwaysForeground>7"
                                 "</timeUntilAlwaysForeground></ForegroundLock>"));
    // A distance bin that does not fit whole is left out: 20 / 0.3 = 66.67 gives 66 bins.
    EXPECT_EQ(filter.model().numDistanceBins(), 66);
    filter.loadSettings(backgroundFilterSettings("<timeUntilForeground>60</timeUntilForeground>"));
    EXPECT_EQ(filter.settings().numAngularBins, 100u);
    EXPECT_TRUE(filter.settings().foregroundLockEnabled);
    EXPECT_EQ(filter.settings().timeUntilAlwaysForeground, 7.0f);
    EXPECT_EQ(filter.settings().timeUntilForeground, 60.0f);
}

// The per-ray arrays exist for the options that need them: a certainty of 0.9 brings the ignore
// array, 1.0 empties it again. The NaN counts are resized by a load, from 5000 to 10000 rays,
// without being cleared.
TEST(RadialProbabilisticFilterTest, RayArraysFollowTheSettings) {
    Filter filter;
    filter.loadSettings(backgroundFilterSettings("<useNanAsUnobstructed>true<countTowardsFarthestSeen>true"
                                                 "</countTowardsFarthestSeen></useNanAsUnobstructed>"
                                                 "<certaintyBeforeIgnoringNaNs>0.9</certaintyBeforeIgnoringNaNs>"));
    EXPECT_EQ(filter.model().ignoreNanRays().size(), 8u);
    EXPECT_EQ(filter.model().ignoreNanRays()[7].size(), 5000u);
    EXPECT_EQ(filter.model().farthestSeenBins().size(), 8u);
    Outputs out(filter, false);
    filter.slot(polarCloud(1, 1, [](std::size_t, std::size_t) { return Polar(NaN, 0.0f, 0.0f); }));
    // Computed while the model has 5000 angular bins and used unchanged after the load to 10000,
    // so the last check follows an array position and not an angle.
    const std::size_t ray = static_cast<std::size_t>(filter.model().angularBin(0.0f));
    EXPECT_EQ(filter.model().consecutiveNanCounts()[0][ray], 1);
    filter.loadSettings(backgroundFilterSettings("<numAngularBins>10000</numAngularBins>"
                                                 "<certaintyBeforeIgnoringNaNs>1.0</certaintyBeforeIgnoringNaNs>"));
    EXPECT_TRUE(filter.model().ignoreNanRays().empty());
    EXPECT_EQ(filter.model().consecutiveNanCounts()[0].size(), 10000u);
    EXPECT_EQ(filter.model().consecutiveNanCounts()[0][ray], 1);  // kept over the load
}

TEST(RadialProbabilisticFilterTest, ImpossibleSettingsAreRefusedAndThePreviousValueKept) {
    // One row is one refused value; warning is a fragment that the log has to contain, and name
    // tells which row failed.
    struct Case {
        const char* name;
        std::string xml;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"no angular bin", "<numAngularBins>0</numAngularBins>", "Refused BackgroundFilter.numAngularBins = 0"},
        {"zero bin length", "<distanceBinLength>0</distanceBinLength>", "Refused BackgroundFilter.distanceBinLength"},
        {"negative bin length", "<distanceBinLength>-2</distanceBinLength>",
         "Refused BackgroundFilter.distanceBinLength"},
        {"negative range", "<maxBinDistance>-5</maxBinDistance>", "Refused BackgroundFilter.maxBinDistance"},
        {"less than one distance bin", "<maxBinDistance>0.5</maxBinDistance>", "must give 1 to 65535 distance bins"},
        {"more than 65535 distance bins", "<maxBinDistance>70000</maxBinDistance>",
         "must give 1 to 65535 distance bins"},
        {"model too large", "<numAngularBins>1000000</numAngularBins>", "the model would exceed"},
        {"zero time", "<timeUntilBackground>0</timeUntilBackground>", "Refused BackgroundFilter.timeUntilBackground"},
        {"tiny negative time, named so that it reads back", "<timeUntilBackground>-1e-7</timeUntilBackground>",
         "Refused BackgroundFilter.timeUntilBackground = -1e-07"},
        {"range of no bin, with all its digits", "<maxBinDistance>0.123456789</maxBinDistance>",
         "maxBinDistance 0.123456789 with"},
        {"negative time", "<timeUntilForeground>-3</timeUntilForeground>",
         "Refused BackgroundFilter.timeUntilForeground"},
        {"negative doubling time",
         "<ForegroundAcceleration><timeUntilForegroundRateDoubles>-1</timeUntilForegroundRateDoubles>"
         "</ForegroundAcceleration>",
         "Refused BackgroundFilter.ForegroundAcceleration.timeUntilForegroundRateDoubles"},
        {"update every 0th", "<updateEveryNthFrame>0</updateEveryNthFrame>",
         "Refused BackgroundFilter.updateEveryNthFrame"},
        {"publish every 0th", "<publishBackgroundEveryNthFrame>0</publishBackgroundEveryNthFrame>",
         "Refused BackgroundFilter.publishBackgroundEveryNthFrame"},
        {"unreachable NaN count", "<consecutiveNanCountNeeded>70000</consecutiveNanCountNeeded>",
         "Refused BackgroundFilter.consecutiveNanCountNeeded"},
    };
    const ProbabilisticFilterSettings defaults;
    // A new filter and a new log capture per row keep a warning or a setting of one row from
    // satisfying the next. As nothing was loaded before, the previous value is the default, so all
    // rows share the same expectations, down to 8 * 5000 * 10 = 400000 bins.
    for (const Case& c : cases) {
        ScopedLogCapture capture;
        Filter filter;
        filter.loadSettings(backgroundFilterSettings(c.xml));
        EXPECT_TRUE(capture.containsAll({"[warn]", c.warning})) << c.name;
        const ProbabilisticFilterSettings& s = filter.settings();
        EXPECT_EQ(s.numAngularBins, defaults.numAngularBins) << c.name;
        EXPECT_EQ(s.numDistanceBins(), 10) << c.name;
        EXPECT_EQ(s.timeUntilBackground, defaults.timeUntilBackground) << c.name;
        EXPECT_EQ(s.timeUntilForeground, defaults.timeUntilForeground) << c.name;
        EXPECT_EQ(s.timeUntilForegroundRateDoubles, defaults.timeUntilForegroundRateDoubles) << c.name;
        EXPECT_EQ(s.updateEveryNthFrame, 1u) << c.name;
        EXPECT_EQ(s.publishBackgroundEveryNthFrame, 10) << c.name;
        EXPECT_EQ(s.consecutiveNanCountNeeded, 200u) << c.name;
        EXPECT_EQ(filter.model().bins().size(), 400000u) << c.name;
    }
}

// The ring entry has no id, so reading the regions for this lidar throws. The 100 angular bins in
// the same section must not have been applied by then, and the store's cursor must be back at its
// root for the next reader.
TEST(RadialProbabilisticFilterTest, RegionErrorLeavesSettingsModelAndCursorAsTheyWere) {
    Filter filter;
    const auto settings =
        backgroundFilterSettings("<numAngularBins>100</numAngularBins><excludeFromUseNanAsUnobstructed>"
                                 "<Lidars><Lidar><name>front</name><Rings><Ring><min>0</min></Ring></Rings>"
                                 "</Lidar></Lidars></excludeFromUseNanAsUnobstructed>");
    EXPECT_ANY_THROW(filter.loadSettings(settings, "front"));
    EXPECT_EQ(settings->path(), "Settings");
    EXPECT_EQ(filter.settings().numAngularBins, 5000u);
    EXPECT_EQ(filter.model().bins().size(), 400000u);
    filter.loadSettings(settings, "rear");  // another lidar's entry is skipped
    EXPECT_EQ(filter.settings().numAngularBins, 100u);
}

TEST(RadialProbabilisticFilterTest, SubscribersMayComeAndGoFromAnotherThreadWhileCloudsFlow) {
    Filter filter;
    filter.loadSettings(
        backgroundFilterSettings(SMALL + "<publishBackgroundEveryNthFrame>1</publishBackgroundEveryNthFrame>"));
    std::atomic<int> received{0};
    // Connects and disconnects while the main thread feeds clouds. How many clouds the short-lived
    // subscribers catch depends on timing, so received is not checked; the test is about both
    // threads getting through and the counter staying exact.
    std::thread subscriber([&] {
        for (int k = 0; k < 200; ++k) {
            ytl::Connection filtered = filter.connectFiltered([&received](PolarCloud) { ++received; });
            ytl::Connection background = filter.connectBackground([&received](BackgroundCloud) { ++received; });
            std::this_thread::yield();
            filtered.disconnect();
            background.disconnect();
        }
    });
    for (std::uint64_t k = 1; k <= 60; ++k) {
        filter.slot(uniformCloud(2, 8, 5.25f, k * TENTH));
    }
    // The thread refers to filter and received on this stack, so it has to end before they go out
    // of scope.
    subscriber.join();
    EXPECT_EQ(filter.frameCounter(), 60);  // the internal subscriber keeps every cloud counted
}

// Reaches the model rebuild with settings that skipped the checks of loadSettings.
class UncheckedFilter : public Filter {
public:
    using Filter::initialize;
};

TEST(RadialProbabilisticFilterTest, AModelThatCannotBeBuiltLeavesThePreviousOne) {
    ScopedLogCapture capture;
    UncheckedFilter filter;
    filter.loadSettings(backgroundFilterSettings(SMALL));
    ProbabilisticFilterSettings huge = filter.settings();
    // Fits the 32-bit setting, but times 8 rings and 10 distance bins it asks for 320 billion
    // bins. The rest of the record is copied from the running filter, so this value alone causes
    // the failure.
    huge.numAngularBins = 4000000000u;
    // Failure comes back as false plus a logged error, not as an exception. The filter must then
    // still work: the cloud below is published from the old 640-bin model.
    EXPECT_FALSE(filter.initialize(huge));
    EXPECT_TRUE(capture.containsAll(
        {"[error]", "could not build its background model", "keeping the previous model and settings"}));
    EXPECT_EQ(filter.settings().numAngularBins, 8u);
    EXPECT_EQ(filter.model().bins().size(), 8u * 8 * 10);
    Outputs out(filter);
    filter.slot(uniformCloud(8, 8, 5.25f, TENTH));
    EXPECT_EQ(out.backgrounds.size(), 1u);
}

// Three filters built alike start at 0, 3 and 6, so the offset comes from state shared between
// instances, and filters built with a stagger earlier in the same process could shift these
// numbers. A stagger of 0 starts at 0 and does not disturb the ones after it.
TEST(RadialProbabilisticFilterTest, StaggeredFiltersStartAtSpreadCounters) {
    const Filter plain(0);
    EXPECT_EQ(plain.frameCounter(), 0);
    const Filter a(3);
    const Filter b(3);
    const Filter c(3);
    EXPECT_EQ(a.frameCounter(), 0);
    EXPECT_EQ(b.frameCounter(), 3);
    EXPECT_EQ(c.frameCounter(), 6);
}

}  // namespace
}  // namespace testing
}  // namespace varnello
