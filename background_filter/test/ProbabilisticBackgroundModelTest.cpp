/*
 * Exercises the background model by feeding it synthetic rings and reading back its bins and
 * labels. A fixture owns a model, the per-cloud steps and the point columns; a test fills the
 * columns, updates once or many times, then inspects bins or classifies. Expected values come
 * mostly from counting steps of 1/2400 up or down from the fresh probability. The later tests run
 * the combined update and classification on one model and the two separate calls on a second, and
 * demand equal results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <background_filter/LidarRegionOfInterest.h>
#include <background_filter/ProbabilisticBackgroundModel.h>
#include <settings_manager/SettingsManager.h>

#include "TestClouds.h"

namespace varnello {
namespace testing {
namespace {

using Model = ProbabilisticBackgroundModel;
// A fresh bin sits a hair below one half. The lowest probability labelled background is one half,
// so an untouched bin labels nothing, yet a single raising step is enough to cross.
constexpr float FRESH = 0.5f - FLT_EPSILON;

// A model of `bins` angular bins and ten 1 m distance bins, fed one-ring clouds with one point
// per angular bin (the point of column c lies in bin c).
struct Fixture {
    explicit Fixture(ProbabilisticFilterSettings s = smallSettings(), std::size_t rings = 1)
        : model(s, rings, nullptr) {}

    static ProbabilisticFilterSettings smallSettings() {
        ProbabilisticFilterSettings s;
        s.numAngularBins = 4;
        return s;
    }

    // The centre of the bin, so that rounding to float cannot push the angle over an edge. With 4
    // bins the width is π/2 and bin 0 has its centre at -3π/4.
    float theta(std::size_t bin) const {
        const double w = 2 * M_PI / model.settings().numAngularBins;
        return static_cast<float>(-M_PI + (static_cast<double>(bin) + 0.5) * w);
    }

    // One ring: ranges[c] in bin c (NaN for a missing return).
    void setRing(const std::vector<float>& ranges, const std::vector<float>& intensities = {}) {
        polar.clear();
        intensity.clear();
        for (std::size_t c = 0; c < ranges.size(); ++c) {
            polar.push_back(Polar(ranges[c], theta(c), 0.0f));
            intensity.push_back(Intensity(intensities.empty() ? 50.0f : intensities[c]));
        }
    }
    // The view holds bare pointers into the fixture's vectors and is valid only until they are
    // filled again. The point count must be a multiple of rows.
    Model::Cloud view(std::size_t rows = 1) const {
        return Model::Cloud{polar.data(), intensity.data(), rows, polar.size() / rows};
    }
    void update(std::int64_t frameCounter = 0, const LidarRegionOfInterest* exclude = nullptr) {
        model.updateBackgroundModel(view(), frameCounter, steps, exclude);
    }
    // Labels start as foreground, so a background label in the result was written by the model.
    std::vector<PC> classify() const {
        std::vector<PC> classes(polar.size(), PC::foreground());
        model.applyClassification(view(), classes.data());
        return classes;
    }
    const Bin& bin(std::size_t a, std::size_t d, std::size_t ring = 0) const {
        const std::size_t bins = model.settings().numAngularBins;
        // Distance runs fastest, then the angle, then the ring. With 4 angular and 10 distance
        // bins, angle 0, distance 5 of ring 2 is element (2 × 4 + 0) × 10 + 5 = 85.
        return model.bins()[(ring * bins + a) * static_cast<std::size_t>(model.numDistanceBins()) + d];
    }
    // Reaches ring 0 only, as the index has no ring term.
    void setProbability(std::size_t a, std::size_t d, float p) {
        ytl::MutableSlice<Bin> bins(model.bins());
        bins[a * static_cast<std::size_t>(model.numDistanceBins()) + d].backgroundProbability = p;
    }

    // Must stay declared before steps, whose initialiser reads the settings of the constructed
    // model; members are initialised in the order of declaration.
    Model model;
    ProbabilitySteps steps = ProbabilitySteps::compute(10.0f, model.settings());
    std::vector<Polar> polar;
    std::vector<Intensity> intensity;
};

TEST(ProbabilisticSettingsTest, DistanceBinCountAndTheStepsAtTenHertz) {
    struct Case {
        double max;
        float length;
        std::int32_t bins;
    };
    // The count is the whole number of bins that fit: 20 / 0.3 is 66.7 and gives 66. Zero stands
    // for an unusable setting, which covers a range shorter than one bin, a zero length, an
    // overflowing quotient and anything above 65535, the largest count still accepted.
    for (const Case& c :
         {Case{10.0, 1.0f, 10}, Case{20.0, 0.3f, 66}, Case{10.0, 3.0f, 3}, Case{0.5, 1.0f, 0}, Case{70000.0, 1.0f, 0},
          Case{65535.0, 1.0f, 65535}, Case{10.0, 0.0f, 0}, Case{1e300, 1e-30f, 0}}) {
        ProbabilisticFilterSettings s;
        s.maxBinDistance = c.max;
        s.distanceBinLength = c.length;
        EXPECT_EQ(s.numDistanceBins(), c.bins) << c.max << " / " << c.length;
    }
    ProbabilisticFilterSettings s;
    // At ten clouds a second, 1200 steps of 1/2400 cover the half between undecided and certain,
    // which takes 120 seconds. The acceleration coefficient 1/8000 is one over 20 cubed, so it
    // belongs to 20 clouds or two seconds.
    const ProbabilitySteps steps = ProbabilitySteps::compute(10.0f, s);
    EXPECT_FLOAT_EQ(steps.backgroundProbabilityStep, 1.0f / 2400);
    EXPECT_FLOAT_EQ(steps.foregroundProbabilityStep, 1.0f / 2400);
    EXPECT_FLOAT_EQ(steps.foregroundAccelerationCoefficient, 1.0f / 8000);
    s.timeUntilForegroundRateDoubles = 1e-30f;  // (rate × time)³ underflows: the largest float, not infinity
    EXPECT_EQ(ProbabilitySteps::compute(10.0f, s).foregroundAccelerationCoefficient, FLT_MAX);
}

TEST(ProbabilisticModelTest, FreshModelShapeAndBins) {
    const Model model(ProbabilisticFilterSettings(), 8, nullptr);
    EXPECT_EQ(model.bins().size(), 8u * 5000 * 10);
    EXPECT_EQ(model.polar().size(), 0u);
    EXPECT_EQ(model.bins()[12345].backgroundProbability, 0.49999988f);
    // The dimensions are given with the fastest index first: distance, angle, ring. Their product
    // is the 400000 bins checked above.
    EXPECT_TRUE((model.dimensions() == ytl::Dim<3, 0>(10, 5000, 8)));
    EXPECT_NEAR(model.angularBinWidth(), 0.00125664f, 1e-8f);
    EXPECT_EQ(model.consecutiveNanCounts().size(), 8u);
    // The two optional per-ray tables hold no rings when their settings are off, so they must not
    // be indexed in a model like this one.
    EXPECT_TRUE(model.ignoreNanRays().empty());
    EXPECT_TRUE(model.farthestSeenBins().empty());
}

TEST(ProbabilisticModelTest, ReturnRaisesItsBinAndNeighbourAndLowersTheBinsInFront) {
    struct Case {
        const char* name;
        float range;
        std::int32_t hit;
        std::int32_t neighbour;  // -1: none
    };
    const std::vector<Case> cases = {
        {"fraction 0.25 raises the bin before", 5.25f, 5, 4},
        {"fraction exactly 0.5 raises the bin before", 5.5f, 5, 4},
        {"fraction 0.51 raises the bin after", 5.51f, 5, 6},
        {"bin 0 up to 0.5 has no neighbour", 0.5f, 0, -1},
        {"last bin, fraction above 0.5: the neighbour is outside", 9.75f, 9, -1},
        {"at the covered range: the last bin and no neighbour", 10.0f, 9, -1},
        {"far beyond: the last bin and no neighbour", 1e30f, 9, -1},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.setRing({c.range});
        f.update();
        const float up = f.steps.backgroundProbabilityStep;
        const float down = f.steps.foregroundProbabilityStep;
        // Lowering and raising are applied separately, since a neighbour before the hit gets both.
        // For 5.25, bins 0 to 3 lose a step, bin 4 loses one and gains one, and bin 5 only gains.
        // A neighbour after the hit, as for 5.51, is not in front of the surface and only gains.
        for (std::int32_t d = 0; d < 10; ++d) {
            float expected = FRESH;
            if (d < c.hit) {
                expected -= down;
            }
            if (d == c.hit || d == c.neighbour) {
                expected += up;
            }
            EXPECT_FLOAT_EQ(f.bin(0, static_cast<std::size_t>(d)).backgroundProbability, expected)
                << c.name << ", bin " << d;
            // The two marks serve within a single update and must be cleared by its end, or the
            // next cloud would find bins already marked.
            EXPECT_FALSE(f.bin(0, d).raisedThisFrame || f.bin(0, d).loweredThisFrame) << c.name;
        }
        EXPECT_EQ(f.bin(0, static_cast<std::size_t>(c.hit)).foregroundCount, 0) << c.name;
        // The ring has one column, in angular bin 0, so nothing may reach the ray beside it.
        EXPECT_FLOAT_EQ(f.bin(1, 0).backgroundProbability, FRESH) << c.name << ": other rays untouched";
    }
}

TEST(ProbabilisticModelTest, SteadyEvidenceAtTenHertzTakesTheSetTime) {
    Fixture f;
    f.setRing({5.25f});
    f.update();
    EXPECT_GT(f.bin(0, 5).backgroundProbability, 0.5f);  // 0.49999988 + 1/2400 after one cloud
    EXPECT_EQ(f.classify()[0], PC::background());
    // Brings the total to 1199 updates, at about 0.5 + 1199/2400 = 0.9996, just short of certain.
    for (int k = 1; k < 1199; ++k) {
        f.update();
    }
    EXPECT_LT(f.bin(0, 5).backgroundProbability, 1.0f);
    // Two updates rather than one, because the start lies slightly below one half and the repeated
    // additions round. The second must stop at exactly 1.
    f.update();
    f.update();
    EXPECT_EQ(f.bin(0, 5).backgroundProbability, 1.0f);
    // From certain background, 1200 clouds of free space bring it back to one half.
    f.setRing({9.25f});
    for (int k = 0; k < 1200; ++k) {
        f.update();
    }
    // A loose tolerance, because the rounding of 1200 subtractions adds up. Bin 5 lies well in
    // front of the hit in bin 9 and its neighbour 8, so it only ever loses here, and its count
    // equals the number of clouds.
    EXPECT_NEAR(f.bin(0, 5).backgroundProbability, 0.5f, 1e-4f);
    EXPECT_EQ(f.bin(0, 5).foregroundCount, 1200);
}

TEST(ProbabilisticModelTest, AccelerationDoublesTheStepAfterTheDoublingTime) {
    ProbabilisticFilterSettings s = Fixture::smallSettings();
    s.foregroundAccelerationEnabled = true;
    Fixture f(s);
    f.setRing({9.25f});
    // After 20 clouds the count cubed times the coefficient is 8000/8000 = 1, one extra step on
    // top of the plain one. The twenty-first update is therefore expected to lower the bin by two
    // steps.
    for (int k = 0; k < 20; ++k) {
        f.update();
    }
    EXPECT_EQ(f.bin(0, 0).foregroundCount, 20);
    const float before = f.bin(0, 0).backgroundProbability;
    f.update();
    EXPECT_NEAR(before - f.bin(0, 0).backgroundProbability, 2 * f.steps.foregroundProbabilityStep, 1e-6f);
}

TEST(ProbabilisticModelTest, AccelerationOfAZeroStepStaysFinite) {
    ProbabilisticFilterSettings s = Fixture::smallSettings();
    s.foregroundAccelerationEnabled = true;
    Fixture f(s);
    // The steps are set by hand, as the fixture passes its own copy to each update. A count of 3
    // cubed times FLT_MAX overflows to infinity, and infinity times a zero step would be NaN,
    // which no later step could repair.
    f.steps.foregroundProbabilityStep = 0.0f;  // a time so long that the step rounds to 0
    f.steps.foregroundAccelerationCoefficient = FLT_MAX;
    f.setRing({9.25f});
    for (int k = 0; k < 3; ++k) {
        f.update();
    }
    EXPECT_EQ(f.bin(0, 0).backgroundProbability, FRESH);  // 0 × ∞ would have made it NaN for good
    f.steps.foregroundProbabilityStep = 1e-6f;
    f.update();
    // With a step above zero the same infinite acceleration is harmless: the result falls below 0
    // and is held there.
    EXPECT_EQ(f.bin(0, 0).backgroundProbability, 0.0f);
}

TEST(ProbabilisticModelTest, LockKeepsABinForegroundForGood) {
    ProbabilisticFilterSettings s = Fixture::smallSettings();
    s.foregroundLockEnabled = true;
    Fixture f(s);
    f.setRing({9.25f});
    // After 1199 steps about 0.0004 is left; the next one reaches 0, and reaching 0 is what sets
    // the lock.
    for (int k = 0; k < 1199; ++k) {
        f.update();
    }
    EXPECT_FALSE(f.bin(0, 0).alwaysForeground);
    f.update();
    EXPECT_TRUE(f.bin(0, 0).alwaysForeground);
    EXPECT_EQ(f.bin(0, 0).backgroundProbability, 0.0f);
    // A return in bin 0 itself would normally raise it by a step. The locked bin has to ignore it
    // and stay at 0.
    f.setRing({0.25f});
    f.update();
    EXPECT_EQ(f.bin(0, 0).backgroundProbability, 0.0f);
}

TEST(ProbabilisticModelTest, MissingReturnsCountAfterTheNeededRunAndOnlyOutsideTheRegion) {
    ProbabilisticFilterSettings s = Fixture::smallSettings();
    s.useNanAsUnobstructed = true;
    s.consecutiveNanCountNeeded = 3;
    Fixture f(s);
    f.setRing({NaN, 2.25f});
    // The count needed is 3, so the first three missing returns are only counted and the model
    // stays as it was. The count must be exceeded, not just reached.
    for (int k = 0; k < 3; ++k) {
        f.update();
        EXPECT_FLOAT_EQ(f.bin(0, 9).backgroundProbability, FRESH) << "ignored missing return " << k;
    }
    EXPECT_EQ(f.model.consecutiveNanCounts()[0][0], 3);
    f.update();  // the fourth counts: a hit in the last bin, free space in front, no neighbour
    EXPECT_FLOAT_EQ(f.bin(0, 9).backgroundProbability, FRESH + f.steps.backgroundProbabilityStep);
    EXPECT_FLOAT_EQ(f.bin(0, 0).backgroundProbability, FRESH - f.steps.foregroundProbabilityStep);
    // Bin 8 is lowered and not raised again, which shows that a missing return treated as a hit in
    // bin 9 brings no neighbour with it.
    EXPECT_FLOAT_EQ(f.bin(0, 8).backgroundProbability, FRESH - f.steps.foregroundProbabilityStep);
    // A return restarts the count; a negative range is no return.
    f.setRing({5.25f, -3.0f});
    f.update();
    EXPECT_EQ(f.model.consecutiveNanCounts()[0][0], 0);
    // The negative range of column 1 adds to the run of missing returns, whereas the valid 2.25
    // before it had kept that run at 0.
    EXPECT_EQ(f.model.consecutiveNanCounts()[0][1], 1);

    // The region is loaded from settings text that names ring 0 of one lidar, and the name given
    // to load_settings has to match it.
    auto settings = std::make_shared<SettingsManager>();
    std::istringstream xml("<Settings><Lidars><Lidar><name>front</name><Rings><Ring><id>0</id></Ring></Rings>"
                           "</Lidar></Lidars></Settings>");
    ASSERT_TRUE(settings->loadStream(xml, SettingsManager::XML));
    LidarRegionOfInterest region;
    region.load_settings(settings, "front");
    Fixture excluded(s);
    excluded.setRing({NaN});
    // Ten clouds are far more than the three needed, so only the exclusion can explain that
    // neither the count nor the last bin moves.
    for (int k = 0; k < 10; ++k) {
        excluded.update(0, &region);
    }
    EXPECT_EQ(excluded.model.consecutiveNanCounts()[0][0], 0);
    EXPECT_FLOAT_EQ(excluded.bin(0, 9).backgroundProbability, FRESH);
}

TEST(ProbabilisticModelTest, FarthestSeenBinsAndIgnoredRays) {
    ProbabilisticFilterSettings s = Fixture::smallSettings();
    s.useNanAsUnobstructed = true;
    s.countTowardsFarthestSeen = true;
    // With 0 needed, the very first missing return counts.
    s.consecutiveNanCountNeeded = 0;
    Fixture f(s);
    f.setRing({4.25f});
    f.update();
    EXPECT_EQ(f.model.farthestSeenBins()[0][0], 4);
    // The bins behind the farthest return are set just above one half, enough for a background
    // label but with almost no certainty.
    for (std::size_t d = 5; d < 10; ++d) {
        EXPECT_EQ(f.bin(0, d).backgroundProbability, 0.5f + FLT_EPSILON) << d;
    }
    EXPECT_EQ(f.classify()[0], PC::background());
    f.setRing({NaN});
    // The farthest bin takes the place of the last one, so the free space ends before bin 4. Bin 2
    // is now lowered for the second time and bin 4 raised for the second time.
    f.update();  // counts as a hit in bin 4
    EXPECT_FLOAT_EQ(f.bin(0, 2).backgroundProbability, FRESH - 2 * f.steps.foregroundProbabilityStep);
    EXPECT_FLOAT_EQ(f.bin(0, 4).backgroundProbability, 0.5f + FLT_EPSILON + 2 * f.steps.backgroundProbabilityStep);

    s.countTowardsFarthestSeen = false;
    s.certaintyBeforeIgnoringNaNs = 0.9f;
    Fixture ignoring(s);
    // One large step takes the hit bin from one half to about 0.95, above the certainty of 0.9, so
    // a single cloud is enough to mark the ray as one whose missing returns are ignored.
    ignoring.steps.backgroundProbabilityStep = 0.45f;
    ignoring.setRing({2.25f});
    ignoring.update();
    ASSERT_EQ(ignoring.model.ignoreNanRays().size(), 1u);
    EXPECT_TRUE(ignoring.model.ignoreNanRays()[0][0]);
    ignoring.setRing({NaN});
    ignoring.update();
    // Unmarked, the ray would have gained 0.45 in its last bin from this missing return.
    EXPECT_FLOAT_EQ(ignoring.bin(0, 9).backgroundProbability, FRESH);
}

TEST(ProbabilisticModelTest, ColumnsOfAStaggeredUpdate) {
    ProbabilisticFilterSettings s;
    s.numAngularBins = 1000;
    s.updateEveryNthFrame = 4;
    Fixture f(s);
    std::vector<float> ranges(1000, 5.25f);
    f.setRing(ranges);
    // One frame in four covers 250 of the 1000 columns. The checks look at both ends of that span
    // and at the column just outside each. This frame has to come first: an update of every column
    // would raise all four and hide the limits.
    f.update(10);  // columns 502 to 751
    for (std::size_t c : {501u, 502u, 751u, 752u}) {
        const bool updated = c >= 502 && c <= 751;
        EXPECT_EQ(f.bin(c, 5).backgroundProbability > 0.5f, updated) << c;
    }
    f.update(9);  // warm-up: every column
    EXPECT_GT(f.bin(0, 5).backgroundProbability, 0.5f);
}

TEST(ProbabilisticModelTest, ClassificationNeighbourRaysAndTheirEnds) {
    struct Case {
        const char* name;
        std::size_t setBin;
        float probability;
        std::vector<bool> background;  // for points in bins 0..3 at distance bin 5
    };
    // A point reads its own ray and the one on either side, with different demands: the next ray
    // counts from one half, the previous one only above it. A value of exactly 0.5 in ray 2
    // therefore labels points 1 and 2, and 0.51 labels point 3 as well. The neighbours do not wrap
    // round the turn, so 0.5 in ray 0 does not label the point in ray 3.
    const std::vector<Case> cases = {
        {"one half labels its own ray and the ray before", 2, 0.5f, {false, true, true, false}},
        {"above one half labels the ray after too", 2, 0.51f, {false, true, true, true}},
        {"bin 0 is not the last bin's neighbour", 0, 0.5f, {true, false, false, false}},
        {"the last bin stands in for its missing right neighbour", 3, 0.5f, {false, false, true, true}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.setProbability(c.setBin, 5, c.probability);
        f.setRing({5.25f, 5.25f, 5.25f, 5.25f});
        const std::vector<PC> classes = f.classify();
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(classes[i] == PC::background(), c.background[i]) << c.name << ", point " << i;
        }
    }
}

TEST(ProbabilisticModelTest, ClassificationOfMissingFarAndNegativeReturns) {
    ProbabilisticFilterSettings s = Fixture::smallSettings();
    Fixture f(s);
    f.setProbability(0, 9, 0.9f);
    f.setRing({NaN, 10.0f, -1.0f, std::numeric_limits<float>::infinity()});
    // Only the last bin of ray 0 is raised. Its own point is missing and stays foreground, while
    // the point at 10.0 in ray 1 finds that bin in the ray before. The infinite range in ray 3 has
    // only fresh bins around it and is background all the same, so its label does not come from a
    // learned probability.
    EXPECT_EQ(f.classify(), (std::vector<PC>{PC::foreground(), PC::background(), PC::foreground(), PC::background()}));
    s.useNanAsUnobstructed = true;
    Fixture nan(s);
    nan.setProbability(0, 9, 0.9f);
    nan.setRing({NaN, 5.25f, 5.25f, NaN});
    // With missing returns taken as free space they are looked up in the last bin: ray 0 finds 0.9
    // there, ray 3 only a fresh value. The two valid returns at 5.25 find fresh bins and stay
    // foreground.
    EXPECT_EQ(nan.classify(),
              (std::vector<PC>{PC::background(), PC::foreground(), PC::foreground(), PC::foreground()}));
}

TEST(ProbabilisticModelTest, IntensityRules) {
    ProbabilisticFilterSettings s = Fixture::smallSettings();
    s.intensityFilterEnabled = true;
    struct Case {
        const char* name;
        float average;
        float intensity;
        bool background;
    };
    const std::vector<Case> cases = {
        {"at the threshold", 20.0f, 10.0f, true},
        {"far below the average", 20.0f, 11.0f, true},
        {"near the average", 20.0f, 18.0f, false},
        {"no average yet: the threshold alone", 0.0f, 11.0f, false},
        {"no average yet, at the threshold", 0.0f, 10.0f, true},
    };
    for (const Case& c : cases) {
        Fixture f(s);
        ytl::MutableSlice<Bin> bins(f.model.bins());
        // Element 5 is ray 0, distance bin 5, where the point at 5.25 falls. Its probability is
        // left fresh, so a background label can come only from the intensity rules.
        bins[5].localIntensity = c.average;
        f.setRing({5.25f}, {c.intensity});
        EXPECT_EQ(f.classify()[0] == PC::background(), c.background) << c.name;
    }
    // The average follows rising intensities faster than falling ones, and skips NaN.
    Fixture f(s);
    // The first intensity becomes the average as it is, 20. Then 0.1 × 30 + 0.9 × 20 = 21, NaN
    // leaves it alone, and the falling 10 weighs only a hundredth: 0.01 × 10 + 0.99 × 21 = 20.89.
    for (float intensity : {20.0f, 30.0f, NaN, 10.0f}) {
        f.setRing({5.25f}, {intensity});
        f.update();
    }
    EXPECT_FLOAT_EQ(f.bin(0, 5).localIntensity, 0.01f * 10.0f + 0.99f * (0.1f * 30.0f + 0.9f * 20.0f));
}

TEST(ProbabilisticModelTest, NoiseRunsOverrideTheModel) {
    ProbabilisticFilterSettings s;
    s.numAngularBins = 30;
    s.noiseFilterEnabled = true;
    struct Case {
        const char* name;
        std::size_t jumps;  // columns 10 .. 10 + jumps - 1 jump away from their predecessor
        std::size_t firstBackground, lastBackground;
    };
    // Eight jumps alternate 6 and 5 in columns 10 to 17. Column 17 equals column 18, so the points
    // that differ from both neighbours are 10 to 16, seven in all. Four jumps leave just three
    // such points, too few to count; first 1 and last 0 describe an empty span.
    for (const Case& c : {Case{"seven isolated points", 8, 10, 16}, Case{"a run too short", 4, 1, 0}}) {
        Fixture f(s, 2);
        std::vector<float> ring0(30, 5.0f);
        std::vector<float> ring1(30, 5.0f);
        for (std::size_t k = 0; k < c.jumps; ++k) {
            ring1[10 + k] = k % 2 == 0 ? 6.0f : 5.0f;
        }
        // The rest of the ring repeats the last value, so no further jump follows the chosen ones.
        for (std::size_t k = 10 + c.jumps; k < 30; ++k) {
            ring1[k] = ring1[9 + c.jumps];
        }
        ring0.insert(ring0.end(), ring1.begin(), ring1.end());
        f.setRing(ring0);
        // setRing gave the second ring the angles of bins 30 to 59, which lie beyond one turn.
        // They are put back to the same angles as in the first ring.
        for (std::size_t i = 30; i < 60; ++i) {
            f.polar[i].horizontalAngle = f.theta(i - 30);
        }
        // The model has learned nothing, so each background label must come from the noise filter;
        // the constant first ring checks that it stays within the ring that has the jumps.
        std::vector<PC> classes(60, PC::foreground());
        f.model.applyClassification(f.view(2), classes.data());
        for (std::size_t col = 0; col < 30; ++col) {
            const bool expected = col >= c.firstBackground && col <= c.lastBackground;
            EXPECT_EQ(classes[30 + col] == PC::background(), expected) << c.name << ", column " << col;
            EXPECT_EQ(classes[col], PC::foreground()) << c.name;
        }
    }
}

TEST(ProbabilisticModelTest, AnglesAtBothEndsAndBadIndices) {
    ProbabilisticFilterSettings s;
    for (std::uint32_t bins : {4u, 5000u, 7u, 36000u}) {
        s.numAngularBins = bins;
        const Model model(s, 1, nullptr);
        const std::int32_t last = static_cast<std::int32_t>(bins) - 1;
        EXPECT_EQ(model.angularBin(FloatPi), 0) << bins;  // float π is just above π: one turn round
        EXPECT_EQ(model.angularBin(std::nextafter(FloatPi, 0.0f)), last) << bins;
        EXPECT_EQ(model.angularBin(-FloatPi), 0) << bins;
        EXPECT_EQ(model.angularBin(-FloatPi - 1e-7f), 0) << bins;
        const float width = model.angularBinWidth();
        // Truncation goes towards zero, so up to one bin width below the lower end still gives bin
        // 0; half a width below is -0.5 and becomes 0. One and a half widths below becomes a
        // negative index, which callers have to treat as bad.
        EXPECT_EQ(model.angularBin(-FloatPi - 0.5f * width), 0) << bins;
        EXPECT_LT(model.angularBin(-FloatPi - 1.5f * width), 0) << bins;
        EXPECT_EQ(model.angularBin(NaN), INT32_MIN) << bins;
        EXPECT_EQ(model.angularBin(std::numeric_limits<float>::infinity()), INT32_MIN) << bins;
    }
    // With 5000 bins, 0.01 below the lower end is about eight bin widths, clearly a bad index. The
    // 1 in the expected message is the column of the point, not its bin.
    Fixture f{ProbabilisticFilterSettings()};
    f.setRing({1.0f, 2.0f});
    f.polar[1].horizontalAngle = -FloatPi - 0.01f;
    // Caught by hand because the text is checked too; FAIL leaves the test if the update does not
    // throw.
    try {
        f.update();
        FAIL() << "no bad index";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RadialProbabilityBackgroundFilter got bad horizontal index: 1; theta: -3.151593");
    }
    EXPECT_FALSE(f.bin(0, 0).loweredThisFrame);  // flags of the bins touched so far are cleared
    // Classification rejects a point with a valid range and a NaN angle in the same way, as there
    // is no ray to look it up in.
    f.polar[1].horizontalAngle = NaN;
    EXPECT_THROW(f.classify(), std::runtime_error);
}

TEST(ProbabilisticModelTest, GrowthKeepsLearnedRingsAndEmptiesThePolarColumn) {
    Fixture f;
    f.setRing({5.25f});
    f.update();
    f.model.populateBackgroundPolarSlice(f.view());
    EXPECT_EQ(f.model.polar().size(), 40u);
    const Polar centre = f.model.polar()[5];
    EXPECT_FLOAT_EQ(centre.range, 5.5f);
    // The centre of bin 0 comes out as π/4 + π, about 3.93, while the input angle of that bin is
    // -3π/4. Both are the same direction, one full turn apart.
    EXPECT_FLOAT_EQ(centre.horizontalAngle, static_cast<float>(0.5 * M_PI / 2 + M_PI));
    EXPECT_EQ(centre.verticalAngle, 0.0f);
    const float learned = f.bin(0, 5).backgroundProbability;
    f.model.grow(3);
    EXPECT_EQ(f.model.rings(), 3u);
    EXPECT_EQ(f.model.bins().size(), 120u);
    EXPECT_EQ(f.bin(0, 5).backgroundProbability, learned);
    // Rings added by growth start fresh, while the rings already there keep their bins at the same
    // index, since the ring is the slowest one.
    EXPECT_EQ(f.bin(0, 5, 2).backgroundProbability, FRESH);
    EXPECT_EQ(f.model.polar().size(), 0u);
    EXPECT_EQ(f.model.consecutiveNanCounts().size(), 3u);
    f.model.populateBackgroundPolarSlice(f.view());
    EXPECT_EQ(f.model.polar().size(), 120u);
    EXPECT_EQ(f.model.polar()[119].verticalAngle, 0.0f);  // rings beyond the cloud take the ring before
    EXPECT_FALSE(Model::fits(129, 5000, 65535));
    // A size that cannot be held must be refused before anything changes, so the model still has
    // its three rings afterwards.
    EXPECT_THROW(f.model.grow(std::size_t{1} << 40), std::length_error);
    EXPECT_EQ(f.model.rings(), 3u);
}

// The ring-by-ring pass (in column order where a ring's bins rise from one column on, the general
// pass otherwise) against the update followed by the classification, each on a model of its own:
// the same bins and labels after every cloud, whatever the order of the ring's bins, with and
// without the intensity filter.
TEST(ProbabilisticModelTest, UpdateAndClassifyMatchesTheUpdateThenTheClassification) {
    struct Case {
        const char* name;
        std::vector<int> bins;  // the bin of each column's angle; -1: a missing return with no angle
        std::uint32_t numAngularBins = 12;
        bool farReturns = false;  // some returns beyond the covered range, some at its very end
    };
    // Many blocks of columns, rising across the turn with gaps of bins and missing returns.
    std::vector<int> longRing;
    for (int k = 0; k < 290; ++k) {
        longRing.push_back(k % 37 == 5 ? -1 : (150 + k + k / 3) % 400);
    }
    const std::vector<Case> cases = {
        {"risingFromColumnZero", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"risingAcrossTheTurn", {5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4}},
        {"fewerColumnsThanBins", {1, 2, 4, 5, 7, 8, 10}},
        {"theFirstBinAgainAtTheEnd", {5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5}},
        {"twoColumnsInABin", {0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"falling", {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"missingReturnsBetween", {3, -1, 4, 5, 6, -1, 7, 8, 9, 10, 11, 0, 1, 2}},
        {"longRingWithFarReturns", longRing, 400, true},
    };
    for (const bool missingAsFreeSpace : {false, true}) {
        for (const std::uint32_t every : {1u, 3u}) {
            for (const Case& c : cases) {
                for (const bool intensityFilter : {false, true}) {
                    ProbabilisticFilterSettings s;
                    s.numAngularBins = c.numAngularBins;
                    // With such short times about five clouds raise a bin from one half to certain
                    // and seven clear it, so the 40 frames take bins across the label threshold
                    // repeatedly.
                    s.timeUntilBackground = 0.5f;
                    s.timeUntilForeground = 0.7f;
                    s.updateEveryNthFrame = every;
                    s.useNanAsUnobstructed = missingAsFreeSpace;
                    s.consecutiveNanCountNeeded = 1;
                    s.intensityFilterEnabled = intensityFilter;
                    // Two models with the same settings: one runs the combined pass, the other the
                    // two separate calls. Neither may be used for both, since each call changes
                    // what the next one sees.
                    Fixture together{s};
                    Fixture apart{s};
                    for (std::int64_t frame = 0; frame < 40; ++frame) {
                        std::vector<float> ranges;
                        std::vector<float> intensities;
                        for (std::size_t k = 0; k < c.bins.size(); ++k) {
                            const bool missing = c.bins[k] < 0 || (k * 5 + static_cast<std::size_t>(frame)) % 11 == 0;
                            // The distance shifts by one bin every 7 frames, so bins that were hit
                            // later lie in free space or behind the surface. Each column also
                            // loses its return in one frame out of 11.
                            ranges.push_back(missing ? NaN : 1.3f + static_cast<float>((k * 3 + frame / 7) % 8));
                            if (c.farReturns && !missing && k % 7 == 3) {
                                ranges.back() = 10.5f;
                            } else if (c.farReturns && !missing && k % 13 == 4) {
                                ranges.back() = std::nextafter(10.0f, 0.0f);
                            }
                            // Some at or below the threshold, some falling well below their bin's average.
                            intensities.push_back(
                                4.0f + static_cast<float>((k * 7 + static_cast<std::size_t>(frame) * 3) % 50));
                        }
                        together.setRing(ranges, intensities);
                        // setRing placed column c in bin c; the angles of the case replace that. A
                        // column without a bin gets a NaN angle, which goes with a NaN range, as
                        // an angle is needed only where there is a return.
                        for (std::size_t k = 0; k < c.bins.size(); ++k) {
                            together.polar[k].horizontalAngle =
                                c.bins[k] < 0 ? NaN : together.theta(static_cast<std::size_t>(c.bins[k]));
                        }
                        // The columns are copied rather than built again, so both models see
                        // identical bits.
                        apart.polar = together.polar;
                        apart.intensity = together.intensity;
                        std::vector<PC> labels(ranges.size(), PC::foreground());
                        together.model.updateAndClassify(together.view(), frame, together.steps, nullptr,
                                                         labels.data());
                        apart.update(frame);
                        // The checks are fatal, because once the two models differ the following
                        // frames would differ as well and bury the first mismatch.
                        ASSERT_EQ(labels, apart.classify())
                            << c.name << " frame " << frame << (intensityFilter ? ", intensity filter" : "");
                        for (std::size_t i = 0; i < together.model.bins().size(); ++i) {
                            ASSERT_TRUE(sameBin(together.model.bins()[i], apart.model.bins()[i]))
                                << c.name << " frame " << frame << " element " << i;
                        }
                    }
                }
            }
        }
    }
}

// A label reads the rays beside its point as the update leaves them: a point whose own bin and the
// previous ray's stay below one half while the next ray's bin crosses it in this update is
// background. With every fourth ray's bin crossing, in each of four phases, over a ring rising
// from column 0 and across the turn, updated from its first column and from a later one (the
// update's span wraps), the ring-by-ring pass labels as the update followed by the
// classification.
// A model large enough that the ring pass fetches bins ahead, and a ring of fewer columns than
// it looks ahead: the look-ahead stays within the ring (it read past the ring's indices).
TEST(ProbabilisticModelTest, ARingShorterThanTheLookAheadOfALargeModel) {
    ProbabilisticFilterSettings s;
    s.numAngularBins = 100000;  // 12 MB of bins in one ring
    Fixture ringPass(s);
    Fixture separate(s);
    // Twelve returns lie in the first 12 of 100000 rays, so the ring has far fewer columns than
    // the model has bins per ring. Among them are a missing return and one beyond the covered
    // range.
    const std::vector<float> ranges = {2.5f, 3.5f, NAN, 9.5f, 1.5f, 4.5f, 12.0f, 5.5f, 6.5f, 0.5f, 7.5f, 8.5f};
    ringPass.setRing(ranges);
    separate.setRing(ranges);
    for (std::int64_t frame = 0; frame < 3; ++frame) {
        std::vector<PC> classes(ranges.size(), PC::foreground());
        ringPass.model.updateAndClassify(ringPass.view(), frame, ringPass.steps, nullptr, classes.data());
        separate.update(frame);
        EXPECT_EQ(classes, separate.classify()) << "frame " << frame;
    }
    // Compares the 12 rays that have a point of their own; the labels above were already compared
    // for each frame.
    for (std::size_t a = 0; a < ranges.size(); ++a) {
        for (std::size_t d = 0; d < 10; ++d) {
            EXPECT_EQ(ringPass.bin(a, d).backgroundProbability, separate.bin(a, d).backgroundProbability)
                << a << ", " << d;
        }
    }
}

TEST(ProbabilisticModelTest, LabelsReadTheNextRayAfterItsUpdate) {
    ProbabilisticFilterSettings s;
    s.numAngularBins = 400;
    for (const std::int64_t frame : {0, 7}) {
        for (const std::size_t shift : {std::size_t{0}, std::size_t{150}}) {
            for (std::size_t phase = 0; phase < 4; ++phase) {
                Fixture together{s};
                Fixture apart{s};
                together.setRing(std::vector<float>(400, 3.5f));
                for (std::size_t c = 0; c < 400; ++c) {
                    together.polar[c].horizontalAngle = together.theta((c + shift) % 400);
                }
                apart.polar = together.polar;
                apart.intensity = together.intensity;
                // Half a step below one half: before the update the bin does not give a label,
                // after it the bin stands half a step above and does. The remaining bins start at
                // 0, where one step brings them nowhere near.
                const float crossing = 0.5f - together.steps.backgroundProbabilityStep / 2;
                // Picks one ray in four; the phase moves the choice along, so each ray gets its
                // turn in one of the four rounds.
                const auto crosses = [phase](std::size_t a) { return (a + phase) % 4 == 3; };
                for (std::size_t a = 0; a < 400; ++a) {
                    together.setProbability(a, 3, crosses(a) ? crossing : 0.0f);
                    apart.setProbability(a, 3, crosses(a) ? crossing : 0.0f);
                }
                std::vector<PC> labels(400, PC::foreground());
                together.model.updateAndClassify(together.view(), frame, together.steps, nullptr, labels.data());
                apart.update(frame);
                const std::vector<PC> expected = apart.classify();
                for (std::size_t c = 0; c < 400; ++c) {
                    const std::size_t a = (c + shift) % 400;
                    // The point's own ray and the one before stay low, so only the next ray can
                    // make it background. The check on the separate calls proves that the
                    // situation really arises; otherwise the comparison below could pass without
                    // testing it. The first and last ray are left out as they lack a neighbour on
                    // one side.
                    if (a > 0 && a < 399 && !crosses(a - 1) && !crosses(a) && crosses(a + 1)) {
                        EXPECT_EQ(expected[c], PC::background())
                            << "frame " << frame << ", shift " << shift << ", phase " << phase;
                    }
                }
                // A pass that labelled a column before updating the ray of the next one would
                // still read the value below one half there and leave the point foreground.
                EXPECT_EQ(labels, expected) << "frame " << frame << ", shift " << shift << ", phase " << phase;
            }
        }
    }
}

}  // namespace
}  // namespace testing
}  // namespace varnello
